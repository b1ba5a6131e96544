#pragma once

#include "adapters/printing/JobSink.h"

#include <chrono>
#include <memory>
#include <string>

namespace orivance {

// How long an ESC/POS printer may take no byte of a receipt before the receipt is given up.
constexpr std::chrono::seconds escposStallTimeout{10};

// The sink that "[printer] output" names: "default" (the CUPS default destination), "cups:QUEUE",
// "pdf:DIR" (one PDF file per job), or an ESC/POS printer: "escpos:DEVICE" (a character device
// such as /dev/usb/lp0), "escpos:tcp://HOST[:PORT]" (port 9100 unless given),
// "escpos:serial:DEVICE[,BAUD]" (9600 baud unless given) or "escpos:cups:QUEUE" (a raw queue).
// escposWidth: "[printer] width", the ESC/POS printer's line in dots. Throws
// std::invalid_argument for anything else.
std::unique_ptr<JobSink> openJobSink(const std::string& output,
                                     const std::string& escposWidth = "576");

// The printer that output names, asked for its state as JobSink::check does; throws
// std::invalid_argument or RuntimeError.
std::string checkPrinter(const std::string& output, const std::string& escposWidth);

} // namespace orivance

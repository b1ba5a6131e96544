#pragma once

#include "adapters/printing/JobSink.h"

#include <memory>
#include <string>

namespace orivance {

// The sink that "[printer] output" names: "default" (the CUPS default destination), "cups:QUEUE"
// or "pdf:DIR" (one PDF file per job). Throws std::invalid_argument for anything else.
std::unique_ptr<JobSink> openJobSink(const std::string& output);

} // namespace orivance

/*
 * Turns the configured output text into the sink that takes print jobs, and asks such a sink for
 * the printer's state. openJobSink tries the keywords in turn and builds the sink at the first
 * match. An escpos output goes on to escposSink, which matches a second keyword and leaves network
 * and serial addresses to tcpLink and serialLink. Text that no branch takes ends in
 * std::invalid_argument, with the whole setting quoted in the message.
 */
#include "adapters/printing/PrinterOutput.h"

#include "adapters/printing/CupsSink.h"
#include "adapters/printing/EscPos.h"
#include "adapters/printing/EscPosSink.h"
#include "adapters/printing/PdfFolderSink.h"
#include "controller/interfaces/RuntimeError.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>

namespace orivance {

namespace {

// Keywords are matched in any letter case; what follows them is a name and keeps its case.
bool startsWith(std::string_view text, std::string_view keyword) {
    // The length test comes first, since std::equal reads as many characters of text as keyword
    // has. Only text is lowered, so keyword must be given in lower case.
    return text.size() >= keyword.size() &&
           std::equal(keyword.begin(), keyword.end(), text.begin(), [](char k, char t) {
               return k == std::tolower(static_cast<unsigned char>(t));
           });
}

// Returns the exception instead of throwing it, so that each caller's own throw shows where its
// path ends.
std::invalid_argument refused(const std::string& output, const std::string& why) {
    return std::invalid_argument("[printer] output: \"" + output + "\" " + why);
}

// Stricter than std::stoi, which would take a sign, leading blanks or trailing letters. Empty text
// needs its own test because all_of is true for it.
bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// HOST, HOST:PORT or [IPV6]:PORT.
std::unique_ptr<PrinterLink> tcpLink(const std::string& output, const std::string& address) {
    std::string host = address;
    std::string port = "9100";
    size_t colon = std::string::npos;
    if (address.starts_with('[')) {
        // "[::1]:9100" has its bracket at 4 and its colon at 5, giving host "::1" and port "9100".
        // With "[::1]" alone colon stays npos and the default port stands.
        const size_t end = address.find(']');
        if (end == std::string::npos || (end + 1 < address.size() && address[end + 1] != ':'))
            throw refused(output, "is not tcp://[ADDRESS]:PORT");
        host = address.substr(1, end - 1);
        colon = end + 1 < address.size() ? end + 1 : std::string::npos;
    } else if (address.find(':') != std::string::npos) {
        colon = address.find(':');
        // A second colon leaves no way to tell where the host ends and the port begins.
        if (address.find(':', colon + 1) != std::string::npos)
            throw refused(output, "writes an IPv6 address without brackets");
        host = address.substr(0, colon);
    }
    if (colon != std::string::npos)
        port = address.substr(colon + 1);
    // The order matters: digits and length are checked before std::stoi, which therefore gets at
    // most 99999 and cannot throw. "HOST:" fails here too, its port being empty.
    if (host.empty() || !allDigits(port) || port.size() > 5 || std::stoi(port) == 0 ||
        std::stoi(port) > 65535)
        throw refused(output, "is not tcp://HOST:PORT");
    return std::make_unique<TcpLink>(host, port, escposStallTimeout);
}

std::unique_ptr<PrinterLink> serialLink(const std::string& output, const std::string& line) {
    std::string device = line;
    int baud = 9600;
    // The last comma splits the text: "/dev/ttyS0,19200" gives the device "/dev/ttyS0" and the
    // rate 19200.
    if (const size_t comma = line.rfind(','); comma != std::string::npos) {
        device = line.substr(0, comma);
        const std::string rate = line.substr(comma + 1);
        // Six digits at most keep std::stoi within int and still admit 230400, the highest rate in
        // the list below.
        if (!allDigits(rate) || rate.size() > 6)
            throw refused(output, "has no baud rate after its comma");
        baud = std::stoi(rate);
        for (const int known : {9600, 19200, 38400, 57600, 115200, 230400})
            if (baud == known)
                return std::make_unique<DeviceLink>(device, baud, escposStallTimeout);
        throw refused(output, "asks for a baud rate the line cannot run at");
    }
    if (device.empty() || device[0] != '/')
        throw refused(output, "names no serial device by its full path");
    return std::make_unique<DeviceLink>(device, baud, escposStallTimeout);
}

std::unique_ptr<JobSink> escposSink(const std::string& output, const std::string& way, int width) {
    // The size tests here ask for at least one character after the keyword; a bare "cups:" falls
    // through to the refusal at the end.
    if (startsWith(way, "cups:") && way.size() > 5)
        return std::make_unique<CupsSink>(way.substr(5), std::chrono::seconds(10), width);
    if (startsWith(way, "tcp://") && way.size() > 6)
        return std::make_unique<EscPosSink>(tcpLink(output, way.substr(6)), width);
    if (startsWith(way, "serial:") && way.size() > 7)
        return std::make_unique<EscPosSink>(serialLink(output, way.substr(7)), width);
    // A plain device path has no keyword. Baud 0 leaves the line's settings as they are.
    if (!way.empty() && way[0] == '/')
        return std::make_unique<EscPosSink>(
            std::make_unique<DeviceLink>(way, 0, escposStallTimeout), width);
    throw refused(output, "is none of escpos:DEVICE, escpos:tcp://HOST:PORT, "
                          "escpos:serial:DEVICE[,BAUD], escpos:cups:QUEUE");
}

} // namespace

std::unique_ptr<JobSink> openJobSink(const std::string& output, const std::string& escposWidth) {
    // The exact length keeps longer words such as "defaults" from matching.
    if (output.size() == 7 && startsWith(output, "default"))
        return std::make_unique<CupsSink>("");
    if (startsWith(output, "cups:") && output.size() > 5)
        return std::make_unique<CupsSink>(output.substr(5));
    if (startsWith(output, "pdf:") && output.size() > 4)
        return std::make_unique<PdfFolderSink>(output.substr(4));
    if (startsWith(output, "escpos:")) {
        // Compared as text, so "0576" or "576 " is refused and the std::stoi below cannot fail.
        // The other outputs never look at the width.
        if (escposWidth != std::to_string(EscPos::wideRoll) &&
            escposWidth != std::to_string(EscPos::narrowRoll))
            throw std::invalid_argument("[printer] width: \"" + escposWidth + "\" is neither " +
                                        std::to_string(EscPos::wideRoll) + " nor " +
                                        std::to_string(EscPos::narrowRoll));
        return escposSink(output, output.substr(7), std::stoi(escposWidth));
    }
    throw refused(output, "is none of default, cups:QUEUE, pdf:DIR, escpos:...");
}

std::string checkPrinter(const std::string& output, const std::string& escposWidth) {
    try {
        return output + ": " + openJobSink(output, escposWidth)->check();
    } catch (const RuntimeError& error) {
        // Keeps the error number and puts the output's name in front, as in the successful answer.
        // A std::invalid_argument from openJobSink passes through unchanged.
        throw RuntimeError(error.Number(), output + ": " + error.what());
    }
}

} // namespace orivance

/*
 * Turns the output setting into the sink that takes the jobs, a CUPS queue or a folder of PDF
 * files.
 */
#include "platform/linux/printing/PrinterOutput.h"

#include "platform/linux/printing/CupsSink.h"
#include "platform/linux/printing/PdfFolderSink.h"

#include <stdexcept>

namespace orivance {

std::unique_ptr<JobSink> openJobSink(const std::string& output) {
    if (output == "default")
        return std::make_unique<CupsSink>("");
    // A bare "cups:" is refused, since its empty queue name would silently select the default
    // destination.
    if (output.starts_with("cups:") && output.size() > 5)
        return std::make_unique<CupsSink>(output.substr(5));
    if (output.starts_with("pdf:") && output.size() > 4)
        return std::make_unique<PdfFolderSink>(output.substr(4));
    throw std::invalid_argument("[printer] output: \"" + output +
                                "\" is none of default, cups:QUEUE, pdf:DIR");
}

} // namespace orivance

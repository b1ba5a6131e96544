/*
 * Chooses the job sink by the form of the output setting and throws when no form fits.
 */
#include "platform/linux/PrinterOutput.h"

#include "platform/linux/CupsSink.h"
#include "platform/linux/PdfFolderSink.h"

#include <stdexcept>

std::unique_ptr<JobSink> openJobSink(const std::string& output) {
    if (output == "default")
        return std::make_unique<CupsSink>("");
    // A bare "cups:" is refused, as it would pass the same empty name that "default" does.
    if (output.starts_with("cups:") && output.size() > 5)
        return std::make_unique<CupsSink>(output.substr(5));
    if (output.starts_with("pdf:") && output.size() > 4)
        return std::make_unique<PdfFolderSink>(output.substr(4));
    throw std::invalid_argument("[printer] output: \"" + output +
                                "\" is none of default, cups:QUEUE, pdf:DIR");
}

#include "adapters/printing/PrinterOutput.h"

#include "adapters/printing/CupsSink.h"
#include "adapters/printing/PdfFolderSink.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>

namespace orivance {

namespace {

// Keywords are matched in any letter case; what follows them is a name and keeps its case.
bool startsWith(std::string_view text, std::string_view keyword) {
    return text.size() >= keyword.size() &&
           std::equal(keyword.begin(), keyword.end(), text.begin(), [](char k, char t) {
               return k == std::tolower(static_cast<unsigned char>(t));
           });
}

} // namespace

std::unique_ptr<JobSink> openJobSink(const std::string& output) {
    if (output.size() == 7 && startsWith(output, "default"))
        return std::make_unique<CupsSink>("");
    if (startsWith(output, "cups:") && output.size() > 5)
        return std::make_unique<CupsSink>(output.substr(5));
    if (startsWith(output, "pdf:") && output.size() > 4)
        return std::make_unique<PdfFolderSink>(output.substr(4));
    throw std::invalid_argument("[printer] output: \"" + output +
                                "\" is none of default, cups:QUEUE, pdf:DIR");
}

} // namespace orivance

/*
 * Prints receipts of different lengths to the queues of a private CUPS scheduler and checks which
 * media each job asked for. The printer device records a receipt in a memory sink, the test
 * submits that same job through CupsSink, and the scheduler is then asked over IPP what it was
 * given. The driver files and queues are written before the scheduler starts, because it reads its
 * configuration then.
 */
#include "adapters/printing/CupsSink.h"
#include "adapters/printing/MemorySink.h"
#include "adapters/printing/PrinterDeviceLinux.h"
#include "testkit/PrivateCupsd.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>

namespace orivance {

// The paper a receipt asks CUPS for: a custom size as long as the receipt where the queue's driver
// takes one, else none, so that the queue feeds its own roll size.

namespace {

// An 80 mm roll printer's driver description that takes the PDF as it is. With custom sizes, as
// thermal receipt printers' drivers offer them, or with its 297 mm roll page alone.
std::string rollPrinterPpd(bool customSizes) {
    // The raw string needs a delimiter of its own, since the text holds a parenthesis followed by
    // a quote, as after Roll 80, which would end a plain one. Sizes are in points, 72 to the inch:
    // 80 mm is 227 and 297 mm is 842.
    std::string ppd = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "ROLL80.PPD"
*Manufacturer: "Test"
*Product: "(Roll 80)"
*ModelName: "Test Roll 80"
*ShortNickName: "Test Roll 80"
*NickName: "Test Roll 80 receipt printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter: "application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: X80MMY297MM
*PageSize X80MMY297MM/80 x 297 mm: "<</PageSize[227 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: X80MMY297MM
*PageRegion X80MMY297MM/80 x 297 mm: "<</PageSize[227 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: X80MMY297MM
*ImageableArea X80MMY297MM/80 x 297 mm: "0 0 227 842"
*DefaultPaperDimension: X80MMY297MM
*PaperDimension X80MMY297MM/80 x 297 mm: "227 842"
)ppd";
    // The height may run from 36 to 3600 points, and 3600 points are 50 inches or 1270 mm. In the
    // PostScript, the three pops drop orientation and both offsets, which leaves width and height
    // for PageSize.
    if (customSizes)
        ppd += R"ppd(*VariablePaperSize: True
*MaxMediaWidth: "227"
*MaxMediaHeight: "3600"
*HWMargins: 0 0 0 0
*CustomPageSize True: "pop pop pop <</PageSize[5 -2 roll]/ImagingBBox null>>setpagedevice"
*ParamCustomPageSize Width: 1 points 72 227
*ParamCustomPageSize Height: 2 points 36 3600
*ParamCustomPageSize WidthOffset: 3 points 0 0
*ParamCustomPageSize HeightOffset: 4 points 0 0
*ParamCustomPageSize Orientation: 5 int 0 0
)ppd";
    return ppd;
}

// The "media" a job was given, or "" when it has none.
std::string mediaOf(const std::string& queueAndId) {
    // The id follows the last dash, so a queue name may hold dashes itself: "roll-80-12" gives 12.
    // Without a number there, stoi throws and the test fails.
    const int id = std::stoi(queueAndId.substr(queueAndId.rfind('-') + 1));
    http_t* http =
        httpConnect2(cupsServer(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/");
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    // cupsDoRequest frees the request, so only the response is deleted below.
    ipp_t* response = cupsDoRequest(http, request, "/");
    std::string media;
    // IPP_TAG_ZERO finds the attribute whatever its value type. The null check matters because a
    // std::string must not be assigned a null pointer.
    if (ipp_attribute_t* found = ippFindAttribute(response, "media", IPP_TAG_ZERO))
        media = ippGetString(found, 0, nullptr) ? ippGetString(found, 0, nullptr) : "";
    ippDelete(response);
    httpClose(http);
    return media;
}

TEST(CupsMedia, AReceiptAsksForItsOwnLengthWhereTheDriverTakesCustomSizes) {
    if (const std::string why = PrivateCupsd::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    PrivateCupsd cupsd;
    // CUPS finds a queue's driver by name, so custom.ppd belongs to the queue "custom" declared
    // below.
    cupsd.folder().write("ppd/custom.ppd", rollPrinterPpd(true));
    cupsd.folder().write("ppd/fixed.ppd", rollPrinterPpd(false));
    // The new queues are appended to what is there, which keeps the "receipts" queue that the last
    // case prints on.
    std::string printers = cupsd.folder().read("printers.conf");
    for (const char* queue : {"custom", "fixed"})
        printers += std::string("<Printer ") + queue +
                    ">\nDeviceURI file:///dev/null\nState Idle\nAccepting Yes\n</Printer>\n";
    cupsd.folder().write("printers.conf", printers);
    ASSERT_EQ(cupsd.start(), "");

    Trace trace("");
    const LocalPaths paths({});
    MemorySink memory;
    PrinterDeviceLinux printer(memory, paths, trace);
    printer.ScaleMode(PrinterDevice::vbMillimeters);
    struct Case {
        std::string queue;
        int lines;
        bool custom; // a custom size of the job's length; else the queue's own roll size
    };
    for (const Case& c : std::vector<Case>{{"custom", 3, true},
                                           {"custom", 200, true},
                                           {"fixed", 3, false},
                                           {"receipts", 3, false}}) {
        SCOPED_TRACE(c.queue + ", " + std::to_string(c.lines) + " lines");
        for (int line = 0; line < c.lines; ++line)
            printer.Print({"Receipt line"});
        printer.EndDoc();
        // One memory sink serves every case, so the job just ended is the last one in it.
        const PrintJob& job = memory.jobs().back();
        // A job has one media for all its pages, so the longest page decides it.
        double longest = 0;
        for (const Page& page : job.pages)
            longest = std::max(longest, page.length);
        const std::string media = mediaOf(CupsSink(c.queue).submit(job));
        std::printf("%s, %d lines, longest page %g mm: media \"%s\"\n", c.queue.c_str(), c.lines,
                    longest, media.c_str());
        // The length is rounded to whole millimetres: 123.4 gives "80x123mm", and the media
        // expected is "custom_80x123mm_80x123mm".
        const std::string size = "80x" + std::to_string(std::lround(longest)) + "mm";
        EXPECT_EQ(media, c.custom ? "custom_" + size + "_" + size : "");
    }
    // The media is only what was asked for; this checks that the jobs also ran to their end.
    for (const PrivateCupsd::Job& job : cupsd.finishedJobs())
        EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << "job " << job.id;
}

} // namespace

} // namespace orivance

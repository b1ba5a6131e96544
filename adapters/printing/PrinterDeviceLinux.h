#pragma once

#include "adapters/core/Trace.h"
#include "adapters/files/LocalPaths.h"
#include "adapters/printing/JobSink.h"
#include "adapters/printing/PrintJob.h"
#include "adapters/printing/PrintSpooler.h"
#include "adapters/printing/PrinterFonts.h"
#include "controller/interfaces/PrinterDevice.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace orivance {

// The default printer: the run time's printer over a job of drawing operations on the receipt
// roll, measured with the fonts the job is drawn with. EndDoc hands the job on (below). Scale,
// font, draw width and PrintSetting persist across jobs; a job is opened by its first output.
class PrinterDeviceLinux : public PrinterDevice {
public:
    // EndDoc prints on the caller's thread, and the sink's error is EndDoc's (tools, tests).
    PrinterDeviceLinux(JobSink& sink, const LocalPaths& paths, Trace& trace)
        : m_sink(&sink), m_paths(paths), m_trace(trace) {}
    // EndDoc hands the job to the spooler and returns at once (the kiosk).
    PrinterDeviceLinux(PrintSpooler& spooler, const LocalPaths& paths, Trace& trace)
        : m_spooler(&spooler), m_paths(paths), m_trace(trace) {}
    PrinterDeviceLinux(const PrinterDeviceLinux&) = delete;
    PrinterDeviceLinux& operator=(const PrinterDeviceLinux&) = delete;

    int16_t ScaleMode() const override { return m_scaleMode; }
    // Twips, points, device dots, inches, millimetres, centimetres or HIMETRIC.
    void ScaleMode(int16_t mode) override;

    std::string FontName() const override { return m_font.name; }
    void FontName(const std::string& name) override { m_font.name = name; }
    float FontSize() const override { return m_font.size; }
    void FontSize(float points) override;
    bool FontBold() const override { return m_font.bold; }
    void FontBold(bool bold) override { m_font.bold = bold; }

    float CurrentX() const override { return fromMm(m_x); }
    void CurrentX(float x) override { m_x = toMm(x); }
    float CurrentY() const override { return fromMm(m_y); }
    void CurrentY(float y) override { m_y = toMm(y); }

    float ScaleWidth() const override { return fromMm(ReceiptRoll::printableWidth); }
    float ScaleHeight() const override { return fromMm(ReceiptRoll::printableHeight); }
    int32_t Width() const override;

    int16_t DrawWidth() const override { return m_drawWidth; }
    void DrawWidth(int16_t dots) override;

    // Kept and returned, nothing more: which device setting it stands for is unknown.
    int16_t PrintSetting() const override { return m_printSetting; }
    void PrintSetting(int16_t value) override { m_printSetting = value; }

    float TextWidth(const std::string& text) const override;
    float ScaleX(float value, int16_t fromScale, int16_t toScale) const override;

    void Print(const std::vector<PrintItem>& items = {}) override;
    void Line(float x2, float y2) override;
    void PaintPicture(const Picture& picture, float x1, float y1, float width1, float height1,
                      float x2, float y2, float width2, float height2, int32_t opcode) override;

    // A job the sink or the spooler refuses is discarded all the same.
    void EndDoc() override;
    void KillDoc() noexcept override;

    std::unique_ptr<Picture> LoadPicture(const std::string& path) override;

    // Runs layout with every job it begins discarded, untraced and unnumbered, so that the faces
    // and pictures it uses are loaded now, on this thread, rather than while a visitor's receipt
    // holds the event thread. The settings are left as they were; an error of the layout is left
    // for the real print to report. On the event thread, between jobs.
    void rehearse(const std::function<void()>& layout) noexcept;

private:
    double toMm(double value) const { return value / unitsPerMm(m_scaleMode); }
    float fromMm(double mm) const { return static_cast<float>(mm * unitsPerMm(m_scaleMode)); }
    static double unitsPerMm(int16_t mode);

    const PrinterFonts::Face& face() const { return m_fonts.face(m_font); }
    double lineHeight() const;
    double averageCharWidth() const;

    Page& page();
    // Notes that the current page holds a mark down to y (mm).
    void drawnTo(double y) { m_drawnTo = std::max(m_drawnTo, y); }
    // Gives the current page its length, from what it holds.
    void closePage();
    void printText(const std::string& text);
    void tabTo(int16_t column);
    void nextZone();
    void newLine();

    JobSink* m_sink = nullptr;
    PrintSpooler* m_spooler = nullptr;
    const LocalPaths& m_paths;
    Trace& m_trace;
    mutable PrinterFonts m_fonts; // a cache of resolved faces

    int16_t m_scaleMode = vbTwips;
    PrinterFont m_font{"Arial", 10, false};
    double m_x = 0;       // mm
    double m_y = 0;       // mm
    double m_drawnTo = 0; // mm: the lowest mark on the current page
    int16_t m_drawWidth = 1;
    int16_t m_printSetting = 0;
    std::optional<PrintJob> m_job;
    uint64_t m_begun = 0; // jobs begun so far
    bool m_rehearsing = false;
};

} // namespace orivance

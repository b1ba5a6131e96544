/*
 * Collects drawing calls as pages of operations placed in millimetres, and hands the finished job
 * to a spooler or straight to a sink. Callers' coordinates are converted by the current scale,
 * font metrics, which come in dots, by the roll's resolution. The first output opens the job
 * through page(); text, tabs and rules then move one shared position, while m_drawnTo follows the
 * lowest mark, from which closePage() sets the page's length. EndDoc or KillDoc ends the job and
 * returns the position to the origin. A rehearsal takes the same path, but nothing is handed on or
 * reported.
 */
#include "adapters/printing/PrinterDeviceLinux.h"

#include "adapters/printing/BitmapPicture.h"
#include "controller/interfaces/RuntimeError.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orivance {

namespace {

constexpr int zoneColumns = 14;

RuntimeError invalidValue(const std::string& what) {
    return RuntimeError(RuntimeError::InvalidPropertyValue, "Invalid property value: " + what);
}

} // namespace

// How many units of the scale make a millimetre: toMm divides by it, fromMm multiplies. With 1440
// twips to the inch, 2880 twips come to 50.8 mm. An unlisted mode throws.
double PrinterDeviceLinux::unitsPerMm(int16_t mode) {
    switch (mode) {
    case vbTwips:
        return 1440 / 25.4;
    case vbPoints:
        return 72 / 25.4;
    case vbPixels:
        return ReceiptRoll::dotsPerMm;
    case vbInches:
        return 1 / 25.4;
    case vbMillimeters:
        return 1;
    case vbCentimeters:
        return 0.1;
    case vbHimetric:
        return 100;
    default:
        throw invalidValue("scale mode " + std::to_string(mode));
    }
}

void PrinterDeviceLinux::ScaleMode(int16_t mode) {
    // Called for its throw alone: an unknown mode is refused before it is stored, so the
    // conversions can rely on m_scaleMode.
    unitsPerMm(mode);
    m_scaleMode = mode;
}

void PrinterDeviceLinux::FontSize(float points) {
    // Negated so that NaN, for which the comparison is false, is refused too.
    if (!(points > 0 && points <= 2160))
        throw invalidValue("font size " + std::to_string(points));
    m_font.size = points;
}

// In twips whatever the scale mode, and of the whole page; ScaleWidth gives the printable part in
// the current scale.
int32_t PrinterDeviceLinux::Width() const {
    return static_cast<int32_t>(std::lround(ReceiptRoll::pageWidth * unitsPerMm(vbTwips)));
}

void PrinterDeviceLinux::DrawWidth(int16_t dots) {
    if (dots < 1)
        throw invalidValue("draw width " + std::to_string(dots));
    m_drawWidth = dots;
}

float PrinterDeviceLinux::TextWidth(const std::string& text) const {
    return fromMm(face().metrics.horizontalAdvance(QString::fromStdString(text)) /
                  ReceiptRoll::dotsPerMm);
}

// Goes through millimetres: 1440 twips are 25.4 mm, which are 72 points. The device's own scale
// mode plays no part.
float PrinterDeviceLinux::ScaleX(float value, int16_t fromScale, int16_t toScale) const {
    return static_cast<float>(value / unitsPerMm(fromScale) * unitsPerMm(toScale));
}

double PrinterDeviceLinux::lineHeight() const {
    return face().metrics.lineSpacing() / ReceiptRoll::dotsPerMm;
}

double PrinterDeviceLinux::averageCharWidth() const {
    return face().averageCharWidth / ReceiptRoll::dotsPerMm;
}

// Opens a job with one empty page if none is open, then returns the last page. Rehearsed jobs take
// a number as well, which rehearse() gives back.
Page& PrinterDeviceLinux::page() {
    if (!m_job) {
        m_job.emplace(PrintJob{{Page{}}, ++m_begun});
        if (!m_rehearsing)
            m_trace.events.raise(kioskEvent::ReceiptStarted{m_job->number});
    }
    return m_job->pages.back();
}

void PrinterDeviceLinux::Print(const std::vector<PrintItem>& items) {
    // Opens the job even when there are no items, and before printText, which uses m_job without a
    // check.
    page();
    for (const PrintItem& item : items) {
        if (const auto* text = std::get_if<std::string>(&item))
            printText(*text);
        else if (const auto* tab = std::get_if<Tab>(&item))
            tabTo(tab->column);
        else
            nextZone();
    }
    // Moves down without a page break; the next text that is not empty decides whether it still
    // fits.
    newLine();
}

void PrinterDeviceLinux::printText(const std::string& text) {
    if (text.empty())
        return;
    const PrinterFonts::Face& current = face();
    // A line that would run past the foot of the page goes on at the top of the next one.
    if (m_y > 0 && m_y + lineHeight() > ReceiptRoll::printableHeight) {
        // The old page must get its length before the new one is appended, since closePage works
        // on the last page. m_x is kept, so the text goes on in the same column.
        closePage();
        m_job->pages.emplace_back();
        m_y = 0;
    }
    // Noted after the page break, so that the line counts towards the page it is drawn on.
    drawnTo(m_y + lineHeight());
    const double width =
        current.metrics.horizontalAdvance(QString::fromStdString(text)) / ReceiptRoll::dotsPerMm;
    m_job->pages.back().ops.emplace_back(TextOp{text, m_font, current.font, QPointF(m_x, m_y),
                                                current.metrics.ascent() / ReceiptRoll::dotsPerMm,
                                                width});
    m_x += width;
}

// Column 1 is the left edge, and anything lower counts as 1. With characters averaging 2 mm,
// column 5 starts at 8 mm: from 6 mm the position moves right to it, from 10 mm it drops to the
// next line first.
void PrinterDeviceLinux::tabTo(int16_t column) {
    const double x = (std::max<int16_t>(column, 1) - 1) * averageCharWidth();
    if (m_x > x)
        m_y += lineHeight();
    m_x = x;
}

// Moves to the start of the next zone, even from the very start of one. With zones of 28 mm, both
// 28 and 30 mm lead to 56 mm.
void PrinterDeviceLinux::nextZone() {
    const double zone = zoneColumns * averageCharWidth();
    // The tolerance keeps a position that stands on a zone's start from counting as inside it.
    m_x = (std::floor(m_x / zone + 1e-9) + 1) * zone;
}

void PrinterDeviceLinux::newLine() {
    m_x = 0;
    m_y += lineHeight();
}

void PrinterDeviceLinux::Line(float x2, float y2) {
    const QPointF to(toMm(x2), toMm(y2));
    page().ops.emplace_back(RuleOp{QPointF(m_x, m_y), to, m_drawWidth});
    // Half the rule's thickness is counted below its lower end, so that the page is not cut
    // through it.
    drawnTo(std::max(m_y, to.y()) + m_drawWidth / ReceiptRoll::dotsPerMm / 2);
    m_x = to.x();
    m_y = to.y();
}

// Places part of the picture, stretched, without moving the current position. The checks come
// before page(), so a refused call opens no job.
void PrinterDeviceLinux::PaintPicture(const Picture& picture, float x1, float y1, float width1,
                                      float height1, float x2, float y2, float width2,
                                      float height2, int32_t opcode) {
    const auto* bitmap = dynamic_cast<const BitmapPicture*>(&picture);
    if (!bitmap)
        throw RuntimeError(RuntimeError::InvalidPicture, "Invalid picture");
    if (opcode != vbSrcCopy)
        throw invalidValue("raster operation " + std::to_string(opcode));
    if (!(width1 > 0 && height1 > 0 && width2 > 0 && height2 > 0))
        throw invalidValue("picture region");
    const QRectF target(toMm(x1), toMm(y1), toMm(width1), toMm(height1));
    const QRectF source(toMm(x2), toMm(y2), toMm(width2), toMm(height2));
    const QImage& image = bitmap->image();
    const QRectF pictureArea(0, 0, image.width() / BitmapPicture::pixelsPerMm,
                             image.height() / BitmapPicture::pixelsPerMm);
    // Opened before the region is tested: a region that misses the picture draws nothing but still
    // begins the job.
    Page& current = page();
    // A source region larger than the picture draws the picture alone, at the same stretch.
    const QRectF shown = source.intersected(pictureArea);
    if (shown.isEmpty())
        return;
    // Taken from the full source region, not the shown part. A region 40 mm wide on a target of 20
    // mm gives 0.5, so a picture filling 30 mm of it is placed 15 mm wide.
    const double stretchX = target.width() / source.width();
    const double stretchY = target.height() / source.height();
    const QRectF placed(target.x() + (shown.x() - source.x()) * stretchX,
                        target.y() + (shown.y() - source.y()) * stretchY, shown.width() * stretchX,
                        shown.height() * stretchY);
    const double ppm = BitmapPicture::pixelsPerMm;
    current.ops.emplace_back(PictureOp{
        image, QRectF(shown.x() * ppm, shown.y() * ppm, shown.width() * ppm, shown.height() * ppm),
        placed});
    drawnTo(placed.bottom());
}

void PrinterDeviceLinux::closePage() {
    // Whole millimetres, so that a custom paper size names it exactly; never shorter than the
    // marks, never longer than the longest page (marks below that are cut off, as before).
    m_job->pages.back().length =
        std::min(std::ceil(m_drawnTo + ReceiptRoll::tearOffMargin), ReceiptRoll::longestPage);
    m_drawnTo = 0;
}

void PrinterDeviceLinux::EndDoc() {
    if (m_job)
        closePage();
    // Taken out of the device before it is handed on, so that a refusal leaves no job behind and
    // the next output starts a new one.
    std::optional<PrintJob> job = std::exchange(m_job, std::nullopt);
    m_x = m_y = 0;
    if (!job || m_rehearsing)
        return;
    std::string file;
    try {
        if (m_spooler) {
            // A refusal throws into the catch below, which reports the job as failed and passes
            // the error to the caller.
            m_spooler->submit(std::move(*job)); // it traces the job's end
            return;
        }
        file = m_sink->submit(*job);
    } catch (...) {
        m_trace.events.raise(kioskEvent::ReceiptEnded{false, 0, {}, {}, job->number});
        throw;
    }
    // Reached only when the sink printed on this thread and returned without an error.
    m_trace.events.raise(kioskEvent::ReceiptEnded{true, static_cast<int64_t>(job->pages.size()),
                                                  m_sink->name(), file, job->number});
}

void PrinterDeviceLinux::KillDoc() noexcept {
    // m_drawnTo is cleared here because a discarded page does not go through closePage.
    m_x = m_y = m_drawnTo = 0;
    if (!m_job || m_rehearsing) {
        m_job.reset();
        return;
    }
    const uint64_t number = m_job->number;
    m_job.reset();
    m_trace.events.raise(kioskEvent::ReceiptEnded{false, 0, {}, {}, number});
}

std::unique_ptr<Picture> PrinterDeviceLinux::LoadPicture(const std::string& path) {
    const auto file = m_paths.resolve(path);
    if (!file)
        throw RuntimeError(RuntimeError::FileNotFound, "File not found: " + path);
    return BitmapPicture::load(*file, path);
}

void PrinterDeviceLinux::rehearse(const std::function<void()>& layout) noexcept {
    const int16_t scaleMode = m_scaleMode;
    const PrinterFont font = m_font;
    const int16_t drawWidth = m_drawWidth;
    const int16_t printSetting = m_printSetting;
    const uint64_t begun = m_begun;
    m_rehearsing = true;
    try {
        layout();
    } catch (...) { // the real print reports it
    }
    // Discards a job the layout left open or broke off in. It must run while m_rehearsing is still
    // set, or an end would be reported for a job whose start was not.
    KillDoc();
    m_rehearsing = false;
    m_scaleMode = scaleMode;
    m_font = font;
    m_drawWidth = drawWidth;
    m_printSetting = printSetting;
    // Real jobs are then numbered as if the rehearsal had not taken place.
    m_begun = begun;
}

} // namespace orivance

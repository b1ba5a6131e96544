/*
 * Draws a job's pages with cairo, either as a PDF or as one tall picture. Both ways go through
 * paintPage(), which works in printer dots: pdf() scales its context from dots to points, while
 * image() maps a dot to a pixel, so the two share one layout. Fonts come from face(), which caches
 * them in m_faces without a lock, so a renderer serves one thread at a time. A cairo failure
 * leaves as a RuntimeError through check().
 */
#include "adapters/printing/JobRenderer.h"

#include "controller/interfaces/RuntimeError.h"

#include <QFontInfo>

#include <algorithm>
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cmath>
#include <fontconfig/fontconfig.h>
#include <memory>

namespace orivance {

namespace {

using ReceiptRoll::dotsPerMm;

constexpr double pointsPerDot = 72.0 / ReceiptRoll::dotsPerInch;

// 80 mm are 639.37 dots, so the page is 639 pixels wide.
int pageWidthInDots() { return static_cast<int>(std::lround(ReceiptRoll::pageWidth * dotsPerMm)); }

// Both the clip in paintPage() and the stacking in image() use this rounding, so they agree on
// where a page ends: 100 mm are 799.2 dots, hence 799.
int heightInDots(const Page& page) {
    return static_cast<int>(std::lround(page.length * dotsPerMm));
}

double inPoints(double mm) { return mm / 25.4 * 72; }

struct CairoFree {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

using Cairo = std::unique_ptr<cairo_t, CairoFree>;
using Surface = std::unique_ptr<cairo_surface_t, CairoFree>;

// Cairo calls this as it produces output; pdf is the QByteArray given when the surface was made,
// and it must outlive that surface.
cairo_status_t appendTo(void* pdf, const unsigned char* data, unsigned int length) {
    static_cast<QByteArray*>(pdf)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Cairo objects keep their first error and ignore later drawing, so one check after a run of calls
// is enough.
void check(cairo_status_t status) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw RuntimeError(RuntimeError::PrinterError, std::string("cannot render the receipt: ") +
                                                           cairo_status_to_string(status));
}

} // namespace

JobRenderer::~JobRenderer() {
    // The map owns one reference to each face.
    for (const auto& [key, face] : m_faces)
        cairo_font_face_destroy(face);
}

cairo_font_face_t* JobRenderer::face(const QFont& font) {
    const QFontInfo resolved(font);
    const std::string family = resolved.family().toStdString();
    const std::string style = resolved.styleName().toStdString();
    // Built from the resolved names, without the size, so fonts that differ only in size share a
    // face. The newline keeps family and style apart.
    const std::string key = family + "\n" + style;
    if (const auto found = m_faces.find(key); found != m_faces.end())
        return found->second;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>(style.c_str()));
    // Fontconfig wants both substitutions made before a match is asked for.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        throw RuntimeError(RuntimeError::PrinterError, "no font file for " + family);
    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(match);
    FcPatternDestroy(match);
    check(cairo_font_face_status(face));
    return m_faces.emplace(key, face).first->second;
}

// Cairo stands at the page's top left, one unit a dot.
void JobRenderer::paintPage(cairo_t* cairo, const Page& page) {
    // The restore at the end undoes the clip and the shift below; without it they would pile up on
    // the next page, which is drawn on the same context.
    cairo_save(cairo);
    // Glyphs advance as Qt measured them: unhinted, at fractional positions.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cairo, options);
    cairo_font_options_destroy(options);
    // The device prints whole dots, from the printable area's first dot to its last.
    const double left = std::round(ReceiptRoll::leftMargin * dotsPerMm);
    const double right =
        std::round((ReceiptRoll::leftMargin + ReceiptRoll::printableWidth) * dotsPerMm);
    cairo_rectangle(cairo, left, 0, right - left, heightInDots(page));
    cairo_clip(cairo);
    // Operations are measured from the printable area, but the clip from the page, so the origin
    // moves only once the clip is set.
    cairo_translate(cairo, ReceiptRoll::leftMargin * dotsPerMm, 0);
    for (const DrawOp& op : page.ops) {
        cairo_set_source_rgb(cairo, 0, 0, 0);
        if (const auto* text = std::get_if<TextOp>(&op)) {
            cairo_set_font_face(cairo, face(text->face));
            cairo_set_font_size(cairo, text->face.pixelSize());
            // Cairo places text by its baseline while origin is the top, so the ascent is added: a
            // top at 10 mm with an ascent of 3 mm puts the baseline at 13 mm, 103.9 dots.
            cairo_move_to(cairo, text->origin.x() * dotsPerMm,
                          (text->origin.y() + text->ascent) * dotsPerMm);
            cairo_show_text(cairo, text->text.c_str());
        } else if (const auto* rule = std::get_if<RuleOp>(&op)) {
            // The thickness is already in dots and is not scaled. The round cap adds half of it
            // beyond each end.
            cairo_set_line_width(cairo, rule->dots);
            cairo_set_line_cap(cairo, CAIRO_LINE_CAP_ROUND);
            cairo_move_to(cairo, rule->from.x() * dotsPerMm, rule->from.y() * dotsPerMm);
            cairo_line_to(cairo, rule->to.x() * dotsPerMm, rule->to.y() * dotsPerMm);
            cairo_stroke(cairo);
        } else if (const auto* picture = std::get_if<PictureOp>(&op)) {
            // RGB32 has the pixel layout of cairo's RGB24. Cairo uses these pixels in place, so
            // pixels is declared before the surface and outlives that handle.
            QImage pixels = picture->image.convertToFormat(QImage::Format_RGB32);
            const Surface image(cairo_image_surface_create_for_data(
                pixels.bits(), CAIRO_FORMAT_RGB24, pixels.width(), pixels.height(),
                static_cast<int>(pixels.bytesPerLine())));
            const QRectF& target = picture->target;
            const QRectF& source = picture->source;
            cairo_save(cairo);
            // Painting would spread the whole image; the clip lets only the part over the target
            // through.
            cairo_rectangle(cairo, target.x() * dotsPerMm, target.y() * dotsPerMm,
                            target.width() * dotsPerMm, target.height() * dotsPerMm);
            cairo_clip(cairo);
            cairo_translate(cairo, target.x() * dotsPerMm, target.y() * dotsPerMm);
            // From here a unit is a source pixel, which is why the source offset below is not
            // converted. A source 100 pixels wide on a 25 mm target is scaled by 199.8 / 100,
            // about 2 dots a pixel.
            cairo_scale(cairo, target.width() * dotsPerMm / source.width(),
                        target.height() * dotsPerMm / source.height());
            cairo_set_source_surface(cairo, image.get(), -source.x(), -source.y());
            // A bar code keeps its edges.
            cairo_pattern_set_filter(cairo_get_source(cairo), CAIRO_FILTER_NEAREST);
            cairo_paint(cairo);
            cairo_restore(cairo);
        }
    }
    cairo_restore(cairo);
    check(cairo_status(cairo));
}

QByteArray JobRenderer::pdf(const PrintJob& job) {
    QByteArray pdf;
    {
        const Surface surface(cairo_pdf_surface_create_for_stream(
            appendTo, &pdf, inPoints(ReceiptRoll::pageWidth), inPoints(ReceiptRoll::longestPage)));
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, "Orivance receipt");
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Orivance Kiosk");
        // Declared after the surface, so the context is destroyed first.
        const Cairo cairo(cairo_create(surface.get()));
        cairo_scale(cairo.get(), pointsPerDot, pointsPerDot);
        for (const Page& page : job.pages) {
            // Cairo takes a page's size only before anything is drawn on it, so it is set ahead of
            // paintPage(), right after the previous page was shown.
            cairo_pdf_surface_set_size(surface.get(), inPoints(ReceiptRoll::pageWidth),
                                       inPoints(page.length));
            paintPage(cairo.get(), page);
            cairo_show_page(cairo.get());
        }
        // Finishing writes the end of the document through appendTo(), so an error there shows
        // only in a status read afterwards.
        cairo_surface_finish(surface.get());
        check(cairo_surface_status(surface.get()));
    }
    return pdf;
}

QImage JobRenderer::image(const PrintJob& job) {
    int height = 0;
    for (const Page& page : job.pages)
        height += heightInDots(page);
    // At least one row, since a QImage of height 0 is null and has no pixels to draw on.
    QImage image(pageWidthInDots(), std::max(height, 1), QImage::Format_RGB32);
    const int dotsPerMetre = static_cast<int>(std::lround(dotsPerMm * 1000));
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    image.fill(Qt::white);
    {
        // Cairo draws straight into the image's own memory.
        const Surface surface(cairo_image_surface_create_for_data(
            image.bits(), CAIRO_FORMAT_RGB24, image.width(), image.height(),
            static_cast<int>(image.bytesPerLine())));
        const Cairo cairo(cairo_create(surface.get()));
        for (const Page& page : job.pages) {
            paintPage(cairo.get(), page);
            // The shifts add up: after pages of 799 and 400 dots the next one starts at row 1199.
            // Whole dots keep each page on the pixel grid.
            cairo_translate(cairo.get(), 0, heightInDots(page));
        }
        // Ends cairo's use of the pixels before the image is handed out.
        cairo_surface_finish(surface.get());
        check(cairo_surface_status(surface.get()));
    }
    return image;
}

} // namespace orivance

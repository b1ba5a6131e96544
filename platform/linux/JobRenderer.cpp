/*
 * Draws a print job with QPainter, either into a PDF held in memory or into one tall image. Both
 * entry points set up a painter whose unit is a printer dot and hand each page to paintPage(),
 * which turns millimetres into dots and clips. The two outputs therefore share their drawing code
 * and differ only in how they move from page to page.
 */
#include "platform/linux/JobRenderer.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace {

using ReceiptRoll::dotsPerMm;

QPointF dots(const QPointF& mm) { return mm * dotsPerMm; }

QRectF dots(const QRectF& mm) {
    return {mm.x() * dotsPerMm, mm.y() * dotsPerMm, mm.width() * dotsPerMm,
            mm.height() * dotsPerMm};
}

// The painter stands at the page's top left, one unit a dot.
void paintPage(QPainter& painter, const Page& page) {
    // One painter serves the whole job; without save() and restore() the left margin would add up
    // from page to page.
    painter.save();
    painter.translate(ReceiptRoll::leftMargin * dotsPerMm, 0);
    // Set after the translation, so its origin is the printable area's corner, not the paper's.
    painter.setClipRect(QRectF(0, 0, ReceiptRoll::printableWidth * dotsPerMm,
                               ReceiptRoll::printableHeight * dotsPerMm));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (const DrawOp& op : page.ops) {
        if (const auto* text = std::get_if<TextOp>(&op)) {
            painter.setFont(text->face);
            painter.setPen(Qt::black);
            // drawText() wants the baseline, but the origin is the text's top, so the ascent is
            // added while both are in millimetres.
            painter.drawText(dots(text->origin + QPointF(0, text->ascent)),
                             QString::fromStdString(text->text));
        } else if (const auto* rule = std::get_if<RuleOp>(&op)) {
            // The width is in dots already; only the end points need scaling.
            painter.setPen(QPen(Qt::black, rule->dots, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(dots(rule->from), dots(rule->to));
        } else if (const auto* picture = std::get_if<PictureOp>(&op)) {
            painter.drawImage(dots(picture->target), picture->image, picture->source);
        }
    }
    painter.restore();
}

QSize pageSizeInDots() {
    return {static_cast<int>(std::lround(ReceiptRoll::pageWidth * dotsPerMm)),
            static_cast<int>(std::lround(ReceiptRoll::pageHeight * dotsPerMm))};
}

} // namespace

QByteArray renderPdf(const PrintJob& job) {
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setCreator("Orivance Kiosk");
    writer.setTitle("Orivance receipt");
    writer.setResolution(ReceiptRoll::dotsPerInch);
    writer.setPageSize(QPageSize(QSizeF(ReceiptRoll::pageWidth, ReceiptRoll::pageHeight),
                                 QPageSize::Millimeter, "Receipt roll 80 mm"));
    // paintPage() adds the left margin itself, so the writer must add none.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    for (size_t index = 0; index < job.pages.size(); ++index) {
        // The writer starts with its first page open, so a new one is needed only between pages.
        if (index > 0)
            writer.newPage();
        paintPage(painter, job.pages[index]);
    }
    // Completes the PDF in the buffer before its bytes are returned.
    painter.end();
    return pdf;
}

QImage renderImage(const PrintJob& job) {
    const QSize page = pageSizeInDots();
    // A job without pages still gives one blank page; an image of height 0 could not be painted
    // on.
    const int pages = std::max<int>(1, static_cast<int>(job.pages.size()));
    QImage image(page.width(), page.height() * pages, QImage::Format_RGB32);
    const int dotsPerMetre = static_cast<int>(std::lround(dotsPerMm * 1000));
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (size_t index = 0; index < job.pages.size(); ++index) {
        painter.save();
        painter.translate(0, static_cast<double>(index) * page.height());
        paintPage(painter, job.pages[index]);
        painter.restore();
    }
    return image;
}

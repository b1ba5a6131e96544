#pragma once

#include "adapters/printing/PrintJob.h"

#include <QByteArray>
#include <QImage>

#include <cairo.h>
#include <map>
#include <string>

namespace orivance {

// Puts jobs on paper as the receipt printer does: at its resolution, each page clipped to the
// printable area, pictures copied pixel for pixel. Drawn with cairo, whose PDF writer embeds a
// font in a fraction of the time Qt's takes, so that a receipt holds the kiosk's thread for less
// than a frame; the faces are the ones Qt measured the texts with, found again through fontconfig.
class JobRenderer {
public:
    JobRenderer() = default;
    ~JobRenderer();
    JobRenderer(const JobRenderer&) = delete;
    JobRenderer& operator=(const JobRenderer&) = delete;

    // A PDF document with one 80 mm wide page of its length per page of the job; throws
    // RuntimeError when cairo cannot make it.
    QByteArray pdf(const PrintJob& job);

    // The pages one below the other on white paper, one pixel a printer dot.
    QImage image(const PrintJob& job);

private:
    void paintPage(cairo_t* cairo, const Page& page);
    cairo_font_face_t* face(const QFont& font);

    std::map<std::string, cairo_font_face_t*> m_faces; // by family and style
};

} // namespace orivance

#pragma once

#include "adapters/printing/PrintJob.h"

#include <QFont>
#include <QFontMetricsF>

#include <map>
#include <set>
#include <string>

namespace orivance {

// The faces the printer measures and draws with, sized in dots at the roll's resolution.
// fontconfig resolves Arial and Times New Roman to the metric-compatible Liberation fonts; when
// something else stands in for a face, widths differ from the kiosk's layouts, so that is logged
// once per face.
class PrinterFonts {
public:
    struct Face {
        QFont font;
        QFontMetricsF metrics;   // in dots
        double averageCharWidth; // in dots
    };

    // The face for the font, resolved on first use.
    const Face& face(const PrinterFont& font);

private:
    void reportStandIn(const std::string& name, const QFont& font);

    std::map<PrinterFont, Face> m_faces;
    std::set<std::string> m_reported;
};

} // namespace orivance

#include "platform/linux/PrinterFonts.h"

#include "platform/linux/DispatchLog.h"

#include <QFontInfo>

#include <cmath>

namespace {

// The faces whose metric twins are as good as the face itself.
QString metricTwin(const std::string& name) {
    if (name == "Arial")
        return "Liberation Sans";
    if (name == "Times New Roman")
        return "Liberation Serif";
    return {};
}

} // namespace

const PrinterFonts::Face& PrinterFonts::face(const PrinterFont& font) {
    const auto found = m_faces.find(font);
    if (found != m_faces.end())
        return found->second;
    QFont qfont(QString::fromStdString(font.name));
    // The size in whole dots, as a printer at this resolution renders it.
    qfont.setPixelSize(
        std::max(1, static_cast<int>(std::lround(font.size * ReceiptRoll::dotsPerInch / 72.0))));
    qfont.setBold(font.bold);
    // The kiosk's layouts were measured without kerning. Unhinted, the widths are those the
    // renderer draws: the outlines' own, in proportion at every size.
    qfont.setKerning(false);
    qfont.setHintingPreference(QFont::PreferNoHinting);
    reportStandIn(font.name, qfont);
    return m_faces.emplace(font, Face{qfont, QFontMetricsF(qfont)}).first->second;
}

void PrinterFonts::reportStandIn(const std::string& name, const QFont& font) {
    if (m_reported.contains(name))
        return;
    const QString family = QFontInfo(font).family();
    if (family == QString::fromStdString(name) || family == metricTwin(name))
        return;
    m_reported.insert(name);
    logLine("printer: font \"" + name + "\" is not installed; \"" + family.toStdString() +
            "\" stands in for it, so text widths differ from the layouts'");
}

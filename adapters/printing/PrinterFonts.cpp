#include "adapters/printing/PrinterFonts.h"

#include "adapters/core/Log.h"

#include <QFontInfo>

#include <cmath>

namespace orivance {

namespace {

// The faces whose metric twins are as good as the face itself.
QString metricTwin(const std::string& name) {
    if (name == "Arial")
        return "Liberation Sans";
    if (name == "Times New Roman")
        return "Liberation Serif";
    return {};
}

// The average character width as the kiosk's fonts state it: lower-case letters and the space
// weighted by how often they occur in English text. Qt's averageCharWidth() is the plain mean of
// all glyphs, which Liberation puts about a third wider than Arial's own figure, although their
// glyphs have the same widths; this weighting gives Arial's and Times New Roman's figures back, so
// Tab columns and print zones land where they did on the kiosk's paper.
double weightedAverageCharWidth(const QFontMetricsF& metrics) {
    static const std::pair<char, int> weights[] = {
        {'a', 64}, {'b', 14}, {'c', 27}, {'d', 35}, {'e', 100}, {'f', 20}, {'g', 14},
        {'h', 42}, {'i', 63}, {'j', 3},  {'k', 6},  {'l', 35},  {'m', 20}, {'n', 56},
        {'o', 56}, {'p', 17}, {'q', 4},  {'r', 49}, {'s', 56},  {'t', 71}, {'u', 31},
        {'v', 10}, {'w', 18}, {'x', 3},  {'y', 18}, {'z', 2},   {' ', 166}};
    double sum = 0;
    for (const auto& [letter, weight] : weights)
        sum += metrics.horizontalAdvance(QChar(letter)) * weight;
    return sum / 1000;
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
    const QFontMetricsF metrics(qfont);
    return m_faces.emplace(font, Face{qfont, metrics, weightedAverageCharWidth(metrics)})
        .first->second;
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

} // namespace orivance

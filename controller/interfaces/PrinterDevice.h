#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace orivance {

// A loaded picture, as LoadPicture returns it.
class Picture {
public:
    virtual ~Picture() = default;

    // Size in HIMETRIC (0.01 mm).
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
};

// Items of one Print statement. Texts joined by ';' are adjacent items; ',' is NextZone.
struct Tab {
    int16_t column;
};
struct NextZone {};
using PrintItem = std::variant<std::string, Tab, NextZone>;

// The default printer: one drawing surface whose state (scale, font, draw width, current
// position) persists across receipts and jobs. Positions are in the current scale, origin at the
// top left of the printable area, y downwards.
class PrinterDevice {
public:
    virtual ~PrinterDevice() = default;

    static constexpr int16_t vbTwips = 1;
    static constexpr int16_t vbPoints = 2;
    static constexpr int16_t vbPixels = 3;
    static constexpr int16_t vbInches = 5;
    static constexpr int16_t vbMillimeters = 6;
    static constexpr int16_t vbCentimeters = 7;
    static constexpr int16_t vbHimetric = 8;
    static constexpr int32_t vbSrcCopy = 0x00CC0020;

    virtual int16_t ScaleMode() const = 0;
    virtual void ScaleMode(int16_t mode) = 0;

    virtual std::string FontName() const = 0;
    virtual void FontName(const std::string& name) = 0;
    virtual float FontSize() const = 0;
    virtual void FontSize(float points) = 0;
    virtual bool FontBold() const = 0;
    virtual void FontBold(bool bold) = 0;

    // The top left of the next text.
    virtual float CurrentX() const = 0;
    virtual void CurrentX(float x) = 0;
    virtual float CurrentY() const = 0;
    virtual void CurrentY(float y) = 0;

    // The printable width and height in the current scale.
    virtual float ScaleWidth() const = 0;
    virtual float ScaleHeight() const = 0;

    // The page width in twips, whatever the scale.
    virtual int32_t Width() const = 0;

    // Line thickness in device dots.
    virtual int16_t DrawWidth() const = 0;
    virtual void DrawWidth(int16_t dots) = 0;

    virtual int16_t PrintSetting() const = 0;
    virtual void PrintSetting(int16_t value) = 0;

    // Width of the text in the current font and scale.
    virtual float TextWidth(const std::string& text) const = 0;

    // Converts a horizontal measure between scale modes.
    virtual float ScaleX(float value, int16_t fromScale, int16_t toScale) const = 0;

    // Prints the items at the current position in the current font, then ends the line:
    // CurrentX = 0 and CurrentY one line height lower. No items prints a blank line.
    virtual void Print(const std::vector<PrintItem>& items = {}) = 0;

    // A line from the current position to (x2, y2), DrawWidth thick, black; the current position
    // becomes (x2, y2).
    virtual void Line(float x2, float y2) = 0;

    // Copies region (x2, y2, w2, h2) of the picture onto (x1, y1, w1, h1) with the raster
    // operation; the current position stays.
    virtual void PaintPicture(const Picture& picture, float x1, float y1, float width1,
                              float height1, float x2, float y2, float width2, float height2,
                              int32_t opcode) = 0;

    // Ends the job and hands it to the spooler; the position returns to (0, 0).
    virtual void EndDoc() = 0;

    // Discards the job unprinted; the position returns to (0, 0).
    virtual void KillDoc() = 0;

    // Loads a bitmap file; throws when the file is missing or holds no picture.
    virtual std::unique_ptr<Picture> LoadPicture(const std::string& path) = 0;
};

} // namespace orivance

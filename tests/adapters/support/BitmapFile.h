/*
 * Builds a whole bitmap file in memory and writes it out in one go. The headers and palette come
 * first, then the pixel rows, for which ink is asked once per pixel. Nothing is reported if the
 * file cannot be written.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace orivance {

// Writes an uncompressed BMP file of 1, 4, 8, 16, 24 or 32 bits per pixel, black where ink(x, y)
// is true, white elsewhere; its header claims dotsPerInch.
inline void writeBitmap(const std::filesystem::path& file, int width, int height, int bitsPerPixel,
                        int dotsPerInch, const std::function<bool(int x, int y)>& ink) {
    const int paletteSize = bitsPerPixel <= 8 ? (1 << bitsPerPixel) : 0;
    // Rows are padded to a multiple of four bytes: 10 pixels at 24 bits need 30 bytes and take 32.
    const int rowBytes = ((width * bitsPerPixel + 31) / 32) * 4;
    const int offset = 14 + 40 + 4 * paletteSize;
    std::string data;
    const auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            data += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    // The header counts dots per metre, so 300 per inch becomes 11811.
    const auto perMetre = static_cast<uint32_t>(std::lround(dotsPerInch / 0.0254));
    data += "BM";
    put(offset + rowBytes * height, 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4);
    put(width, 4);
    put(height, 4);
    put(1, 2);
    put(bitsPerPixel, 2);
    put(0, 4); // BI_RGB
    put(rowBytes * height, 4);
    put(perMetre, 4);
    put(perMetre, 4);
    put(paletteSize, 4);
    put(0, 4);
    // Palette: entry 0 black, every other entry white.
    for (int i = 0; i < paletteSize; ++i)
        put(i == 0 ? 0 : 0xffffff, 4);
    // A positive height in the header means the last row is stored first.
    for (int row = height - 1; row >= 0; --row) { // bottom-up
        std::string line(rowBytes, '\0');
        for (int x = 0; x < width; ++x) {
            const bool black = ink(x, row);
            switch (bitsPerPixel) {
            case 1:
            case 4:
            case 8: {
                const int bit = x * bitsPerPixel;
                const int index = black ? 0 : 1;
                // The leftmost pixel takes the highest bits. At 4 bits, x = 0 shifts by 4 and x =
                // 1 by 0, so both share byte 0.
                line[bit / 8] =
                    static_cast<char>(line[bit / 8] | (index << (8 - bitsPerPixel - bit % 8)));
                break;
            }
            case 16: { // 5-5-5
                const uint16_t value = black ? 0 : 0x7fff;
                line[size_t{2} * x] = static_cast<char>(value & 0xff);
                // The low byte goes first, so white is stored as ff 7f.
                line[size_t{2} * x + 1] = static_cast<char>(value >> 8);
                break;
            }
            default: {
                const int bytes = bitsPerPixel / 8;
                for (int b = 0; b < bytes; ++b)
                    line[bytes * x + b] = black ? '\0' : '\xff';
            }
            }
        }
        data += line;
    }
    std::ofstream(file, std::ios::binary) << data;
}

} // namespace orivance

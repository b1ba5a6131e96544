/*
 * Cuts an incoming byte stream into whole ESC/POS commands and acts on them, building up one page
 * of raster lines. Bytes wait in a pending buffer until a command has come in full, so a command
 * may be split anywhere between two calls of feed. Results leave through callbacks that run inside
 * feed or tearOff, on the caller's thread. There is no lock here, so the owner must keep
 * concurrent calls apart.
 */
#include "tools/devsim/EscPosDecoder.h"

namespace orivance {

namespace {

constexpr char ESC = 0x1B;
constexpr char GS = 0x1D;
constexpr char DLE = 0x10;
constexpr char EOT = 0x04;
constexpr char ENQ = 0x05;

uint8_t at(std::string_view bytes, size_t index) { return static_cast<uint8_t>(bytes[index]); }

} // namespace

void EscPosDecoder::feed(std::string_view bytes) {
    m_pending.append(bytes);
    // Commands one after the other, each once it is whole.
    size_t used = 0;
    while (used < m_pending.size()) {
        const std::string_view rest = std::string_view(m_pending).substr(used);
        if (rest[0] != ESC && rest[0] != GS && rest[0] != DLE) {
            ++used; // NUL padding, or something else a receipt printer ignores
            continue;
        }
        // 0 means an incomplete command: its bytes stay pending and are looked at again with the
        // next feed.
        const size_t length = commandLength(rest);
        if (length == 0)
            break;
        run(rest.substr(0, length));
        used += length;
    }
    m_pending.erase(0, used);
}

size_t EscPosDecoder::commandLength(std::string_view bytes) {
    if (bytes.size() < 2)
        return 0;
    const char first = bytes[0];
    const char second = bytes[1];
    if (first == DLE && (second == EOT || second == ENQ))
        return bytes.size() >= 3 ? 3 : 0;
    if (first == ESC)
        return 2; // ESC @, or an ESC the printer skips
    if (first == GS && second == 'v') {
        if (bytes.size() < 8)
            return 0;
        // Sizes come low byte first, the width in bytes, not dots. Bytes 72 0 24 0 give a command
        // of 8 + 72 * 24 = 1736 bytes.
        const size_t width = at(bytes, 4) | at(bytes, 5) << 8;
        const size_t height = at(bytes, 6) | at(bytes, 7) << 8;
        const size_t length = 8 + width * height;
        return bytes.size() >= length ? length : 0;
    }
    if (first == GS && second == 'V') {
        if (bytes.size() < 3)
            return 0;
        const uint8_t mode = at(bytes, 2);
        // These modes carry one more byte; left out of the length, a value such as 0x1D there
        // would pass for the start of a command.
        if (mode == 65 || mode == 66)
            return bytes.size() >= 4 ? 4 : 0;
        return 3;
    }
    return 1; // a byte the printer skips
}

void EscPosDecoder::run(std::string_view command) {
    if (command[0] == DLE && command[1] == EOT) {
        if (on_status_query && at(command, 2) >= 1 && at(command, 2) <= 4)
            on_status_query(at(command, 2));
    } else if ((command[0] == DLE && command[1] == ENQ && command[2] == 2) ||
               (command[0] == ESC && command[1] == '@')) {
        const size_t lines = m_page.lines.size();
        m_page = {};
        if (lines > 0 && on_discarded)
            on_discarded(lines);
    } else if (command[0] == GS && command[1] == 'v' && command.size() >= 8) {
        const size_t width = at(command, 4) | at(command, 5) << 8;
        const size_t height = at(command, 6) | at(command, 7) << 8;
        m_received += static_cast<long>(height);
        if (!printing)
            return;
        // The first raster fixes the page's width, and later lines are padded with white or cut to
        // it: after one of 72 bytes, a line of 48 gets 24 zero bytes.
        if (m_page.lines.empty())
            m_page.width = static_cast<int>(width * 8);
        for (size_t line = 0; line < height; ++line) {
            const std::string_view dots = command.substr(8 + line * width, width);
            m_page.lines.emplace_back(dots.begin(), dots.end());
            m_page.lines.back().resize(static_cast<size_t>(m_page.width) / 8);
            if (on_line)
                on_line();
            if (!printing)
                return; // the paper ran out on this line
        }
    } else if (command[0] == GS && command[1] == 'V') {
        if (!printing)
            return;
        PrintedPage page = std::move(m_page);
        m_page = {};
        if (on_cut)
            on_cut(std::move(page));
    }
}

void EscPosDecoder::tearOff() {
    const size_t lines = m_page.lines.size();
    m_page = {};
    if (lines > 0 && on_discarded)
        on_discarded(lines);
}

} // namespace orivance

#include "adapters/player/FlashMovie.h"

#include "adapters/player/MoviePackage.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <zlib.h>

namespace orivance {

namespace {

// Larger than any kiosk movie; a length field beyond it is damage, not a movie.
constexpr uint32_t maxLength = 256u << 20;

uint32_t littleEndian32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The zlib stream after the 8-byte header, which must hold exactly length - 8 bytes.
bool inflateBody(const std::string& file, uint32_t length, std::string& body) {
    body.assign(length - 8, '\0');
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + 8));
    stream.avail_in = static_cast<uInt>(file.size() - 8);
    stream.next_out = reinterpret_cast<Bytef*>(body.data());
    stream.avail_out = static_cast<uInt>(body.size());
    const int result = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return result == Z_STREAM_END && stream.avail_out == 0;
}

// The body after the 8-byte header: the stage rectangle, frame rate and count, then tags, each
// within the body, up to the End tag.
const char* tagError(const std::string& body) {
    if (body.empty())
        return "has no stage size";
    const size_t bits = static_cast<unsigned char>(body[0]) >> 3;
    size_t at = (5 + 4 * bits + 7) / 8 + 4;
    while (true) {
        if (at + 2 > body.size())
            return "ends before its End tag";
        const unsigned head =
            static_cast<unsigned char>(body[at]) | static_cast<unsigned char>(body[at + 1]) << 8;
        at += 2;
        uint64_t length = head & 0x3f;
        if (length == 0x3f) {
            if (at + 4 > body.size())
                return "ends inside a tag";
            length = littleEndian32(body, at);
            at += 4;
        }
        if (length > body.size() - at)
            return "ends inside a tag";
        at += length;
        if (head >> 6 == 0)
            return nullptr;
    }
}

bool hasFlashSignature(std::string_view head) {
    return head.size() >= 3 && (head[0] == 'F' || head[0] == 'C' || head[0] == 'Z') &&
           head[1] == 'W' && head[2] == 'S';
}

} // namespace

bool FlashMovie::isFlashMovie(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[3] = {};
    in.read(head, sizeof head);
    return in.gcount() == 3 && hasFlashSignature(std::string_view(head, 3));
}

FlashMovie::FlashMovie(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw MovieError("cannot read " + file.string());
    m_bytes.assign(std::istreambuf_iterator<char>(in), {});
    const auto fail = [&](const std::string& why) {
        throw MovieError(file.string() + " is a Flash movie that cannot be played: it " + why);
    };
    if (m_bytes.size() < 8 || !hasFlashSignature(m_bytes))
        fail("has no Flash header");
    const uint32_t length = littleEndian32(m_bytes, 4);
    if (length < 9 || length > maxLength)
        fail("states an impossible length");
    switch (m_bytes[0]) {
    case 'F':
        if (m_bytes.size() < length)
            fail("is shorter than its header says (truncated)");
        if (const char* error = tagError(m_bytes.substr(8, length - 8)))
            fail(error);
        break;
    case 'C': {
        std::string body;
        if (!inflateBody(m_bytes, length, body))
            fail("has a damaged or truncated compressed body");
        if (const char* error = tagError(body))
            fail(error);
        break;
    }
    default: // 'Z': 4 bytes of compressed length and 5 of LZMA properties, then the data
        if (m_bytes.size() < 17 || m_bytes.size() - 17 < littleEndian32(m_bytes, 8))
            fail("is shorter than its header says (truncated)");
        break;
    }
}

} // namespace orivance

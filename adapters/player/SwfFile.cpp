#include "adapters/player/SwfFile.h"

#include <algorithm>
#include <lzma.h>
#include <memory>
#include <optional>
#include <zlib.h>

namespace orivance {

namespace {

uint32_t littleEndian32(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::string u16(unsigned value) {
    return {static_cast<char>(value & 0xff), static_cast<char>(value >> 8 & 0xff)};
}

std::string u32(uint32_t value) { return u16(value & 0xffff) + u16(value >> 16); }

// The output grows with what the stream really yields, up to the size the header states.
size_t nextSize(size_t have, size_t expected) {
    return std::min(expected, std::max<size_t>(have * 2, 1 << 16));
}

// The zlib stream after the header, which must unpack to exactly `expected` bytes.
bool inflateBody(std::string_view packed, size_t expected, std::string& body) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    int result = Z_OK;
    while (result == Z_OK && stream.total_out < expected) {
        body.resize(nextSize(body.size(), expected));
        stream.next_out = reinterpret_cast<Bytef*>(body.data() + stream.total_out);
        stream.avail_out = static_cast<uInt>(body.size() - stream.total_out);
        result = inflate(&stream, Z_NO_FLUSH);
    }
    // A stream that goes on past the stated size is as wrong as one that stops short of it.
    if (result == Z_OK && stream.total_out == expected) {
        char probe;
        stream.next_out = reinterpret_cast<Bytef*>(&probe);
        stream.avail_out = 1;
        result = inflate(&stream, Z_NO_FLUSH);
    }
    const bool whole = result == Z_STREAM_END && stream.total_out == expected;
    inflateEnd(&stream);
    return whole;
}

// Raw LZMA after 5 bytes of properties, decoded until `expected` bytes are out.
bool unpackLzma(std::string_view properties, std::string_view packed, size_t expected,
                std::string& body) {
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr,
                               reinterpret_cast<const uint8_t*>(properties.data()),
                               properties.size()) != LZMA_OK)
        return false;
    const std::unique_ptr<lzma_options_lzma, decltype(&free)> options(
        static_cast<lzma_options_lzma*>(filters[0].options), &free);
    // The dictionary is allocated whole as decoding starts: never larger than the output.
    options->dict_size =
        std::clamp<uint32_t>(static_cast<uint32_t>(expected), LZMA_DICT_SIZE_MIN,
                             std::max<uint32_t>(options->dict_size, LZMA_DICT_SIZE_MIN));
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
        return false;
    stream.next_in = reinterpret_cast<const uint8_t*>(packed.data());
    stream.avail_in = packed.size();
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK && stream.total_out < expected) {
        body.resize(nextSize(body.size(), expected));
        stream.next_out = reinterpret_cast<uint8_t*>(body.data() + stream.total_out);
        stream.avail_out = body.size() - stream.total_out;
        const uint64_t before = stream.total_in + stream.total_out;
        result = lzma_code(&stream, LZMA_RUN);
        if (result == LZMA_OK && stream.total_in + stream.total_out == before)
            break; // the input is used up
    }
    const bool whole =
        stream.total_out == expected && (result == LZMA_OK || result == LZMA_STREAM_END);
    lzma_end(&stream);
    return whole;
}

std::string deflateBody(const std::string& body) {
    uLongf size = compressBound(static_cast<uLong>(body.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
              reinterpret_cast<const Bytef*>(body.data()), static_cast<uLong>(body.size()), 9);
    packed.resize(size);
    return packed;
}

// The compressed length, the 5 property bytes and raw LZMA, as a "ZWS" movie holds them after its
// header. With the end marker: the emulator's decoder loses the last bytes of a stream without.
std::string packLzma(const std::string& body) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint8_t properties[5] = {};
    lzma_properties_encode(filters, properties);
    std::string packed(body.size() + body.size() / 2 + 1024, '\0');
    size_t size = 0;
    lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(body.data()),
                           body.size(), reinterpret_cast<uint8_t*>(packed.data()), &size,
                           packed.size());
    packed.resize(size);
    return u32(static_cast<uint32_t>(size)) +
           std::string(reinterpret_cast<const char*>(properties), sizeof properties) + packed;
}

// Tags that define, start or stream a sound: an ActionScript 1/2 movie without any has no sound
// to play.
bool isSoundTag(unsigned code) {
    switch (code) {
    case 14: // DefineSound
    case 15: // StartSound
    case 17: // DefineButtonSound
    case 18: // SoundStreamHead
    case 19: // SoundStreamBlock
    case 45: // SoundStreamHead2
    case 89: // StartSound2
        return true;
    default:
        return false;
    }
}

// A tag's code and the size of its body, read at `at` (left after the header); nothing where the
// header or the body would run past the end of what holds it.
struct TagHeader {
    unsigned code;
    uint64_t size;
};

std::optional<TagHeader> readTagHeader(std::string_view tags, size_t& at) {
    if (at + 2 > tags.size())
        return std::nullopt;
    const unsigned head =
        static_cast<unsigned char>(tags[at]) | static_cast<unsigned char>(tags[at + 1]) << 8;
    at += 2;
    uint64_t size = head & 0x3f;
    if (size == 0x3f) {
        if (at + 4 > tags.size())
            return std::nullopt;
        size = littleEndian32(tags, at);
        at += 4;
    }
    if (size > tags.size() - at)
        return std::nullopt;
    return TagHeader{head >> 6, size};
}

// Whether a sprite's own timeline (its tags after the id and frame count) streams or starts a
// sound; one that cannot be walked to its end is taken to.
bool spriteHasSound(std::string_view sprite) {
    for (size_t at = 4;;) {
        const auto tag = readTagHeader(sprite, at);
        if (!tag || isSoundTag(tag->code))
            return true;
        if (tag->code == 0)
            return false;
        at += tag->size;
    }
}

// Tags that describe the movie rather than frame 1's content; the callback goes after them.
bool isHeaderTag(unsigned code) {
    switch (code) {
    case 9:  // SetBackgroundColor
    case 24: // Protect
    case 41: // ProductInfo
    case 58: // EnableDebugger
    case 63: // DebugID
    case 64: // EnableDebugger2
    case 65: // ScriptLimits
    case 69: // FileAttributes
    case 77: // Metadata
        return true;
    default:
        return false;
    }
}

// ActionScript 1/2 in pieces: each action a code and, from 0x80 on, a 16-bit length and payload.
std::string op(uint8_t code) { return std::string(1, static_cast<char>(code)); }

std::string action(uint8_t code, const std::string& payload) {
    return op(code) + u16(static_cast<unsigned>(payload.size())) + payload;
}

constexpr uint8_t actionEnd = 0x00, pop = 0x17, getVariable = 0x1c, setVariable = 0x1d,
                  callFunction = 0x3d, returnValue = 0x3e, getMember = 0x4e, setMember = 0x4f,
                  callMethod = 0x52, push = 0x96, defineFunction2 = 0x8e, ifTrue = 0x9d;

std::string cString(const std::string& value) { return value + '\0'; }

// Values for a Push.
std::string text(const std::string& value) { return '\0' + cString(value); }
std::string reg(uint8_t number) { return {'\x04', static_cast<char>(number)}; }
std::string integer(uint32_t value) { return '\x07' + u32(value); }
const std::string null = "\x02";
const std::string yes = std::string("\x05\x01", 2);

std::string global() { return action(push, text("_global")) + op(getVariable); }

std::string externalInterface() {
    std::string code = global();
    for (const char* name : {"flash", "external", "ExternalInterface"})
        code += action(push, text(name)) + op(getMember);
    return code;
}

// ASSetPropFlags(object, property, set, clear): 4096 is the flag that keeps a name from movies
// below SWF 8.
std::string propFlags(const std::string& object, const char* property, uint32_t set,
                      uint32_t clear) {
    return action(push, integer(clear) + integer(set) + text(property)) + object +
           action(push, integer(4) + text("ASSetPropFlags")) + op(callFunction) + op(pop);
}

// function (name, value) { set(name, value.substr(1)); return true; }, its arguments in
// registers so that no variable of the movie can stand in for them.
std::string setter(bool prefixed) {
    std::string body = action(push, reg(1));
    if (prefixed)
        body += action(push, integer(1) + integer(1) + reg(2) + text("substr")) + op(callMethod);
    else
        body += action(push, reg(2));
    body += op(setVariable) + action(push, yes) + op(returnValue);
    const std::string suppressed("\x2a\x00", 2); // no this, arguments or super
    return action(defineFunction2, cString("") + u16(2) + '\x03' + suppressed + '\x01' +
                                       cString("name") + '\x02' + cString("value") +
                                       u16(static_cast<unsigned>(body.size()))) +
           body;
}

std::string callbackActions(int version) {
    // _global.__hostSV = ExternalInterface.addCallback("SetVariable", null, setter): set only
    // when the registration took.
    std::string install = global() + action(push, text("__hostSV")) + setter(version < 9) +
                          action(push, null + text("SetVariable") + integer(3)) +
                          externalInterface() + action(push, text("addCallback")) + op(callMethod) +
                          op(setMember);
    if (version < 8)
        install = propFlags(global(), "flash", 0, 4096) +
                  propFlags(externalInterface(), "addCallback", 0, 4096) + install +
                  propFlags(externalInterface(), "addCallback", 4096, 0) +
                  propFlags(global(), "flash", 4096, 0);
    // Frame 1 runs again each time the movie loops: install once.
    const std::string guard = global() + action(push, text("__hostSV")) + op(getMember) +
                              action(ifTrue, u16(static_cast<unsigned>(install.size())));
    return guard + install + op(actionEnd);
}

std::string tag(unsigned code, const std::string& body) {
    return u16(code << 6 | 0x3f) + u32(static_cast<uint32_t>(body.size())) + body;
}

} // namespace

bool SwfFile::hasSignature(std::string_view bytes) {
    return bytes.size() >= 3 && (bytes[0] == 'F' || bytes[0] == 'C' || bytes[0] == 'Z') &&
           bytes[1] == 'W' && bytes[2] == 'S';
}

SwfFile::SwfFile(std::string_view bytes) {
    if (bytes.size() < 8 || !hasSignature(bytes))
        throw SwfError("has no Flash header");
    m_kind = bytes[0];
    m_version = static_cast<unsigned char>(bytes[3]);
    const uint32_t length = littleEndian32(bytes, 4);
    if (length < 9 || length - 8 > maxBodySize)
        throw SwfError("states an impossible length");
    const size_t expected = length - 8;
    switch (m_kind) {
    case 'F':
        if (bytes.size() < length)
            throw SwfError("is shorter than its header says (truncated)");
        m_body = bytes.substr(8, expected);
        break;
    case 'C':
        if (!inflateBody(bytes.substr(8), expected, m_body))
            throw SwfError("has a damaged or truncated compressed body");
        break;
    default: // 'Z': 4 bytes of compressed length and 5 of LZMA properties, then the data
        if (bytes.size() < 17 || bytes.size() - 17 < littleEndian32(bytes, 8))
            throw SwfError("is shorter than its header says (truncated)");
        if (!unpackLzma(bytes.substr(12, 5), bytes.substr(17), expected, m_body))
            throw SwfError("has a damaged or truncated compressed body");
        break;
    }

    // The stage rectangle, frame rate and count, then tags, each within the body, up to End.
    if (m_body.empty())
        throw SwfError("has no stage size");
    const size_t bits = static_cast<unsigned char>(m_body[0]) >> 3;
    size_t at = (5 + 4 * bits + 7) / 8 + 4;
    bool inserting = true;
    while (true) {
        if (at + 2 > m_body.size())
            throw SwfError("ends before its End tag");
        const size_t start = at;
        const auto tag = readTagHeader(m_body, at);
        if (!tag)
            throw SwfError("ends inside a tag");
        const unsigned code = tag->code;
        const uint64_t size = tag->size;
        if (inserting && !isHeaderTag(code)) {
            m_insertAt = start;
            inserting = false;
        }
        if ((code == 69 && size > 0 && (m_body[at] & 0x08)) || code == 72 || code == 82)
            m_actionScript3 = true;
        if (isSoundTag(code) ||
            (code == 39 && spriteHasSound(std::string_view(m_body).substr(at, size))))
            m_sound = true;
        at += size;
        if (code == 0)
            return;
    }
}

std::string SwfFile::withSetVariableCallback() const {
    std::string body = m_body;
    body.insert(m_insertAt, tag(12, callbackActions(m_version)));
    std::string header{m_kind, 'W', 'S', static_cast<char>(m_version)};
    header += u32(static_cast<uint32_t>(8 + body.size()));
    switch (m_kind) {
    case 'F':
        return header + body;
    case 'C':
        return header + deflateBody(body);
    default:
        return header + packLzma(body);
    }
}

} // namespace orivance

#pragma once

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <lzma.h>
#include <string>
#include <vector>

namespace orivance {

// Writes small Flash movies for the tests: a background, rectangles, frame scripts that raise
// fscommand or try what a movie must not reach (ActionScript 1/2, SWF 6 unless told), or one
// ActionScript 3 script (SWF 9), frames. Each frame ends with showFrame().
class SwfWriter {
public:
    enum class Packing { none, zlib, lzma }; // "FWS", "CWS", "ZWS"

    struct Color {
        uint8_t r, g, b;
    };

    // A stage of width x height pixels at the frame rate.
    SwfWriter(int width, int height, int framesPerSecond = 12)
        : m_width(width), m_height(height), m_rate(framesPerSecond) {}

    // The SWF version in the header, for ActionScript 1/2 movies.
    SwfWriter& version(int number) {
        m_version = number;
        return *this;
    }

    SwfWriter& background(Color color) {
        tag(9,
            {static_cast<char>(color.r), static_cast<char>(color.g), static_cast<char>(color.b)});
        return *this;
    }

    // Defines shape id: a filled rectangle of w x h pixels with its corner at the origin.
    SwfWriter& rectangle(uint16_t id, int w, int h, Color color) {
        std::string body = u16(id) + rect(0, w * 20, 0, h * 20);
        body += std::string{1, static_cast<char>(0x00), static_cast<char>(color.r),
                            static_cast<char>(color.g), static_cast<char>(color.b)};
        body += '\0'; // no line styles
        Bits shape;
        shape.put(1, 4); // fill index bits
        shape.put(0, 4); // line index bits
        // Style change: move to the origin, fill style 0 = 1.
        shape.put(0, 1);
        shape.put(0b00011, 5); // new styles 0, line 0, fill1 0, fill0 1, move to 1
        moveTo(shape, 0, 0);
        shape.put(1, 1); // fill style 0
        edge(shape, w * 20, 0);
        edge(shape, 0, h * 20);
        edge(shape, -w * 20, 0);
        edge(shape, 0, -h * 20);
        shape.put(0, 6); // end of shape
        body += shape.bytes();
        tag(2, body);
        return *this;
    }

    // Places (or, with move, moves) a character at depth, its origin at x, y pixels.
    SwfWriter& place(uint16_t id, uint16_t depth, int x, int y, bool move = false) {
        Bits matrix;
        matrix.put(0, 1); // no scale
        matrix.put(0, 1); // no rotation
        const int bits = signedBits(x * 20, y * 20);
        matrix.put(bits, 5);
        matrix.putSigned(x * 20, bits);
        matrix.putSigned(y * 20, bits);
        const char flags = static_cast<char>(move ? 0x05 : 0x06); // matrix, and move or id
        tag(26, std::string(1, flags) + u16(depth) + (move ? "" : u16(id)) + matrix.bytes());
        return *this;
    }

    // A frame script: getURL(url, target).
    SwfWriter& getURL(const std::string& url, const std::string& target) {
        doAction(action(0x83, url + '\0' + target + '\0'));
        return *this;
    }

    // A frame script: fscommand(command, args), as AVM1 compiles it (getURL "FSCommand:...").
    SwfWriter& fscommand(const std::string& command, const std::string& args) {
        return getURL("FSCommand:" + command, args);
    }

    // A frame script that never ends: fscommand(command, args) over and over, counting to
    // between each (a busy loop of its own, so that the commands come at a pace the kiosk takes).
    SwfWriter& fscommandForever(const std::string& command, const std::string& args, int between) {
        const auto pushName = [](const std::string& name) {
            return action(0x96, '\0' + name + '\0');
        };
        const auto pushInt = [](int v) {
            return action(0x96, '\x07' + u32(static_cast<uint32_t>(v)));
        };
        const auto branch = [](uint8_t code, size_t back) {
            return action(code, u16(static_cast<uint16_t>(-static_cast<int>(back + 5))));
        };
        const std::string reset = pushName("n") + pushInt(0) + '\x1d'; // n = 0
        const std::string count =
            pushName("n") + pushName("n") + '\x1c' + pushInt(1) + '\x47' + '\x1d';   // n = n + 1
        const std::string test = pushName("n") + '\x1c' + pushInt(between) + '\x48'; // n < between
        const std::string inner = count + test;
        const std::string call = action(0x83, "FSCommand:" + command + '\0' + args + '\0');
        const std::string body = reset + inner + branch(0x9d, inner.size()) + call;
        doAction(body + branch(0x99, body.size()));
        return *this;
    }

    // A frame script: fscommand(command, args) the first time it runs, not as the movie loops.
    SwfWriter& fscommandOnce(const std::string& command, const std::string& args) {
        const std::string sent = "sent_" + command;
        const std::string send = push(text(sent) + std::string("\x05\x01", 2)) + '\x1d' +
                                 action(0x83, "FSCommand:" + command + '\0' + args + '\0');
        doAction(push(text(sent)) + '\x1c' + action(0x9d, u16(static_cast<uint16_t>(send.size()))) +
                 send);
        return *this;
    }

    // A frame script: gotoAndPlay(frame), frames counted from 1.
    SwfWriter& gotoAndPlay(int frame) {
        doAction(action(0x81, u16(static_cast<uint16_t>(frame - 1))) + '\x06');
        return *this;
    }

    // A frame script: stop(), so that the movie stays on this frame.
    SwfWriter& stop() {
        doAction(std::string(1, '\x07'));
        return *this;
    }

    // A frame script: fscommand(command, the value of the _root variable).
    SwfWriter& fscommandWithVariable(const std::string& command, const std::string& variable) {
        std::string actions = action(0x96, '\0' + ("FSCommand:" + command) + '\0');
        actions += action(0x96, '\0' + variable + '\0');
        actions += '\x1c';                             // GetVariable
        actions += action(0x9a, std::string(1, '\0')); // GetURL2
        doAction(actions);
        return *this;
    }

    // A frame script: when the _root variable differs from what this script saw last, including
    // the first time it has a value, fscommand(command, its value).
    SwfWriter& echoWhenChanged(const std::string& command, const std::string& variable) {
        const std::string seen = "seen_" + variable;
        std::string echo = push(text(seen) + text(variable)) + '\x1c' + '\x1d'; // seen = variable
        echo += push(text("FSCommand:" + command) + text(variable)) + '\x1c';
        echo += action(0x9a, std::string(1, '\0')); // GetURL2
        std::string actions = push(text(variable)) + '\x1c' + push(text(seen)) + '\x1c';
        actions += '\x49';                                                // Equals2
        actions += action(0x9d, u16(static_cast<uint16_t>(echo.size()))); // If: skip the echo
        doAction(actions + echo);
        return *this;
    }

    // A frame script: ExternalInterface.addCallback("SetVariable", null, f) with a function f
    // of its own that sets the _root variable to the value it is given and returns "own" (SWF 8
    // and later). The emulator raises no fscommand from inside a callback.
    SwfWriter& ownSetVariable(const std::string& variable) {
        const std::string body =
            push(text(variable) + std::string{'\x04', 2}) + '\x1d' + push(text("own")) + '\x3e';
        std::string actions =
            action(0x8e, std::string(1, '\0') + u16(2) + '\x03' +
                             std::string{'\x2a', '\0', '\x01'} + "name" + '\0' + '\x02' + "value" +
                             '\0' + u16(static_cast<uint16_t>(body.size()))) +
            body;
        actions += push(std::string(1, '\x02') + text("SetVariable") + integer(3));
        actions += externalInterface() + push(text("addCallback")) + '\x52' + '\x17';
        doAction(actions);
        return *this;
    }

    // A frame script: ExternalInterface.call(function, argument) (SWF 8 and later).
    SwfWriter& callExternal(const std::string& function, const std::string& argument) {
        std::string actions = push(text(argument) + text(function) + integer(2));
        actions += externalInterface() + push(text("call")) + '\x52' + '\x17';
        doAction(actions);
        return *this;
    }

    // A frame script: loadVariablesNum(url, 0).
    SwfWriter& loadVariables(const std::string& url) {
        doAction(push(text(url) + text("_level0")) + action(0x9a, std::string(1, '\x80')));
        return *this;
    }

    // An ActionScript 3 script, run as the movie starts: flash.system.fscommand(command, args).
    // Makes the movie an ActionScript 3 one: call it first, on a writer of its own.
    SwfWriter& as3fscommand(const std::string& command, const std::string& args) {
        m_version = 9;
        tag(69, u32(0x08)); // file attributes: ActionScript 3
        const auto string = [](const std::string& text) {
            return static_cast<char>(text.size()) + text; // u30 length, below 128
        };
        std::string abc = u16(16) + u16(46); // minor, major version
        abc += std::string{0, 0, 0};         // no ints, uints or doubles
        abc +=
            '\x05' + string("flash.system") + string("fscommand") + string(command) + string(args);
        abc += std::string{2, 0x16, 1};        // one package namespace: flash.system
        abc += '\0';                           // no namespace sets
        abc += std::string{2, 0x07, 1, 2};     // one multiname: flash.system::fscommand
        abc += std::string{1, 0, 0, 0, 0};     // one method: no parameters, no name, no flags
        abc += std::string{0, 0};              // no metadata, no classes
        abc += std::string{1, 0, 0};           // one script: method 0, no traits
        const std::string code{'\xd0', '\x30', // getlocal0, pushscope
                               '\x5d', 1,      // findpropstrict fscommand
                               '\x2c', 3,      '\x2c', 4, // pushstring command, pushstring args
                               '\x4f', 1,      2,         // callpropvoid fscommand, 2 arguments
                               '\x47'};                   // returnvoid
        abc += std::string{1, 0, 3, 1, 0, 1}; // one body: method 0, stack 3, locals 1, scopes 0-1
        abc += static_cast<char>(code.size()) + code + std::string{0, 0};
        tag(82, u32(0) + '\0' + abc); // DoABC: run at once, no name
        return *this;
    }

    // A quarter of a second of a tone (uncompressed, 11 kHz, 16 bits, mono) as sound id, started
    // in this frame.
    SwfWriter& tone(uint16_t id) {
        const uint32_t samples = 2756;
        std::string pcm;
        for (uint32_t i = 0; i < samples; ++i)
            pcm += u16(i / 12 % 2 ? 0x2000 : 0xe000);
        tag(14, u16(id) + '\x36' + u32(samples) + pcm); // DefineSound
        tag(15, u16(id) + '\0');                        // StartSound, as it is
        return *this;
    }

    // A sprite as character id whose one frame streams a sound (its stream head, no samples).
    SwfWriter& streamingSprite(uint16_t id) {
        const std::string head{'\x06', '\x36'};            // 11 kHz 16-bit mono, uncompressed
        std::string frame = tagBytes(45, head + u16(919)); // SoundStreamHead2
        frame += tagBytes(1, {}) + u16(0);                 // ShowFrame, End
        tag(39, u16(id) + u16(1) + frame);                 // DefineSprite
        return *this;
    }

    SwfWriter& showFrame() {
        tag(1, {});
        ++m_frames;
        return *this;
    }

    // The finished movie, plain ("FWS") or compressed.
    std::string movie(Packing packing = Packing::none) const {
        std::string body = rect(0, m_width * 20, 0, m_height * 20);
        body += u16(static_cast<uint16_t>(m_rate << 8)) + u16(static_cast<uint16_t>(m_frames));
        body += m_tags + u16(0); // End
        const uint32_t length = static_cast<uint32_t>(8 + body.size());
        std::string header = packing == Packing::none   ? "FWS"
                             : packing == Packing::zlib ? "CWS"
                                                        : "ZWS";
        header += static_cast<char>(m_version);
        header += u32(length);
        if (packing == Packing::none)
            return header + body;
        if (packing == Packing::lzma)
            return header + lzma(body);
        // qCompress puts the uncompressed length in front of the zlib stream.
        const QByteArray zlib =
            qCompress(QByteArray(body.data(), static_cast<qsizetype>(body.size()))).mid(4);
        return header + zlib.toStdString();
    }

    void write(const std::filesystem::path& file, Packing packing = Packing::none) const {
        std::ofstream(file, std::ios::binary) << movie(packing);
    }

private:
    // Bits, most significant first, as SWF packs its records.
    struct Bits {
        std::string out;
        int used = 8;
        void put(uint32_t value, int count) {
            for (int i = count - 1; i >= 0; --i) {
                if (used == 8) {
                    out += '\0';
                    used = 0;
                }
                if (value >> i & 1)
                    out.back() = static_cast<char>(out.back() | 0x80 >> used);
                ++used;
            }
        }
        void putSigned(int value, int count) {
            put(static_cast<uint32_t>(value) & ((1u << count) - 1), count);
        }
        std::string bytes() const { return out; }
    };

    static int signedBits(int a, int b = 0) {
        int bits = 1;
        while (a >= (1 << (bits - 1)) || a < -(1 << (bits - 1)) || b >= (1 << (bits - 1)) ||
               b < -(1 << (bits - 1)))
            ++bits;
        return bits;
    }

    static std::string rect(int xMin, int xMax, int yMin, int yMax) {
        const int bits = std::max(signedBits(xMin, xMax), signedBits(yMin, yMax));
        Bits out;
        out.put(bits, 5);
        for (int v : {xMin, xMax, yMin, yMax})
            out.putSigned(v, bits);
        return out.bytes();
    }

    static void moveTo(Bits& shape, int x, int y) {
        const int bits = signedBits(x, y);
        shape.put(bits, 5);
        shape.putSigned(x, bits);
        shape.putSigned(y, bits);
    }

    // A straight edge, horizontal or vertical.
    static void edge(Bits& shape, int dx, int dy) {
        const int bits = signedBits(dx, dy);
        shape.put(1, 1); // edge
        shape.put(1, 1); // straight
        shape.put(bits - 2, 4);
        shape.put(0, 1); // not a general line
        shape.put(dx != 0 ? 0 : 1, 1);
        shape.putSigned(dx != 0 ? dx : dy, bits);
    }

    static std::string u16(uint16_t v) {
        return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    }
    static std::string u32(uint32_t v) { return u16(v & 0xffff) + u16(v >> 16); }

    // What follows a "ZWS" header: the packed length, the LZMA properties, raw LZMA data with
    // the end marker that an encoder that does not know the length writes.
    static std::string lzma(const std::string& body) {
        lzma_options_lzma options;
        lzma_lzma_preset(&options, 6);
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        uint8_t properties[5];
        lzma_properties_encode(filters, properties);
        std::string packed(body.size() * 2 + 1024, '\0');
        size_t size = 0;
        lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(body.data()),
                               body.size(), reinterpret_cast<uint8_t*>(packed.data()), &size,
                               packed.size());
        return u32(static_cast<uint32_t>(size)) +
               std::string(reinterpret_cast<const char*>(properties), 5) + packed.substr(0, size);
    }

    static std::string text(const std::string& value) { return '\0' + value + '\0'; }
    static std::string integer(uint32_t value) { return '\x07' + u32(value); }
    static std::string push(const std::string& values) { return action(0x96, values); }

    // Pushes _global.flash.external.ExternalInterface.
    static std::string externalInterface() {
        std::string actions = push(text("_global")) + '\x1c';
        for (const char* name : {"flash", "external", "ExternalInterface"})
            actions += push(text(name)) + '\x4e';
        return actions;
    }

    static std::string action(uint8_t code, const std::string& payload) {
        return static_cast<char>(code) + u16(static_cast<uint16_t>(payload.size())) + payload;
    }

    void doAction(const std::string& actions) { tag(12, actions + '\0'); }

    static std::string tagBytes(uint16_t code, const std::string& body) {
        if (body.size() < 0x3f)
            return u16(static_cast<uint16_t>(code << 6 | body.size())) + body;
        return u16(static_cast<uint16_t>(code << 6 | 0x3f)) +
               u32(static_cast<uint32_t>(body.size())) + body;
    }

    void tag(uint16_t code, const std::string& body) { m_tags += tagBytes(code, body); }

    int m_width;
    int m_height;
    int m_rate;
    int m_frames = 0;
    int m_version = 6;
    std::string m_tags;
};

} // namespace orivance

#pragma once

#include "controller/interfaces/Application.h"
#include "controller/interfaces/CardReaderControl.h"
#include "controller/interfaces/FileSystemObject.h"
#include "controller/interfaces/PlayerControl.h"
#include "controller/interfaces/PortIO.h"
#include "controller/interfaces/PrinterDevice.h"
#include "controller/interfaces/RuntimeError.h"
#include "controller/interfaces/SerialControl.h"
#include "controller/interfaces/Window.h"

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orivance {

// Every call the controller makes on a fake, in order, as "device.Member(args)".
using CallLog = std::vector<std::string>;

// A fake records its calls and throws RuntimeError from the members named in failing.
class FakeDevice {
public:
    FakeDevice(CallLog& log, std::string name) : m_log(log), m_name(std::move(name)) {}

    // Holds bare member names such as "Movie", without device or arguments. A name takes effect
    // only where the member goes through call(); plain getters cannot be made to fail this way.
    std::set<std::string> failing;

protected:
    // The entry is written before the throw, so a failed call still shows in the log. It is const
    // so that const members such as AccountNumber can record too; the log is a reference and can
    // still be appended to.
    void call(const std::string& member, const std::string& args = "") const {
        m_log.push_back(m_name + "." + member + "(" + args + ")");
        if (failing.count(member))
            throw RuntimeError(RuntimeError::DeviceUnavailable, m_name + "." + member + " failed");
    }

private:
    CallLog& m_log;
    std::string m_name;
};

class FakePlayer : public PlayerControl, public FakeDevice {
public:
    explicit FakePlayer(CallLog& log) : FakeDevice(log, "player") {}
    // The cast drops the fraction, so 1440.9 is logged as 1440.
    void Left(float twips) override { call("Left", std::to_string(int(twips))); }
    void Top(float twips) override { call("Top", std::to_string(int(twips))); }
    void Width(float twips) override { call("Width", std::to_string(int(twips))); }
    void Height(float twips) override { call("Height", std::to_string(int(twips))); }
    void Movie(const std::string& path) override {
        call("Movie", path);
        // Reached only if call() did not throw: after a failed load Movie() still returns the
        // previous path.
        m_movie = path;
    }
    std::string Movie() const override { return m_movie; }
    void StopPlay() override { call("StopPlay"); }
    void SetVariable(const std::string& name, const std::string& value) override {
        call("SetVariable", name + "=" + value);
    }

private:
    std::string m_movie;
};

class FakeWindow : public Window, public FakeDevice {
public:
    explicit FakeWindow(CallLog& log) : FakeDevice(log, "window") {}
    bool Enabled() const override { return true; }
    void Unload() override {
        call("Unload");
        // Runs after the call is logged, and not at all if Unload is set to fail. The check is
        // needed because calling an empty std::function throws.
        if (on_unload)
            on_unload();
    }
    std::function<void()> on_unload;
};

class FakeApp : public Application {
public:
    explicit FakeApp(std::string path = "/opt/kiosk") : path(std::move(path)) {}
    std::string Path() const override { return path; }
    std::string path;
};

// A port whose reads come from a queue of values, the last one repeating.
class FakePorts : public PortIO, public FakeDevice {
public:
    explicit FakePorts(CallLog& log) : FakeDevice(log, "ports") {}
    int16_t Inport(int16_t port) override {
        // Port numbers above 32767 arrive as negative int16_t values; the cast logs them unsigned,
        // so -32768 appears as 32768.
        call("Inport", std::to_string(static_cast<uint16_t>(port)));
        // The last value is not removed: {1, 2} reads as 1, 2, 2 and so on. An empty queue reads
        // as 0.
        if (values.size() > 1) {
            const int16_t value = values.front();
            values.pop_front();
            return value;
        }
        return values.empty() ? int16_t{0} : values.front();
    }
    // Replaces the whole queue, so values not yet read are dropped.
    void set(int16_t value) { values = {value}; }
    std::deque<int16_t> values{0};
};

class FakeSerial : public SerialControl, public FakeDevice {
public:
    explicit FakeSerial(CallLog& log) : FakeDevice(log, "serial") {}
    void CommPort(int16_t port) override { call("CommPort", std::to_string(port)); }
    int16_t CommPort() const override { return 1; }
    void Settings(const std::string& settings) override { call("Settings", settings); }
    std::string Settings() const override { return "9600,N,8,1"; }
    void RThreshold(int16_t count) override { call("RThreshold", std::to_string(count)); }
    int16_t RThreshold() const override { return 1; }
    void PortOpen(bool open) override {
        call("PortOpen", open ? "true" : "false");
        // A failed open or close leaves the earlier state, since call() throws before this line.
        m_open = open;
    }
    bool PortOpen() const override { return m_open; }
    int16_t CommEvent() const override { return event; }
    // Each read takes one entry from inputs, so one entry stands for what a single receive event
    // delivers. A read with nothing queued is still logged and returns an empty string.
    std::string Input() override {
        call("Input");
        if (inputs.empty())
            return "";
        std::string text = inputs.front();
        inputs.pop_front();
        return text;
    }

    // Stays as set until a test changes it; reading it does not clear it.
    int16_t event = comEvReceive;
    std::deque<std::string> inputs; // what successive reads return

private:
    bool m_open = false;
};

class FakeCardReader : public CardReaderControl, public FakeDevice {
public:
    explicit FakeCardReader(CallLog& log) : FakeDevice(log, "msr") {}
    // The result is 0 whenever the call returns; a failure is simulated by the exception from
    // call(), not by a result code.
    int32_t Open(const std::string& name) override {
        call("Open", name);
        return 0;
    }
    int32_t ClaimDevice(int32_t timeout) override {
        call("ClaimDevice", std::to_string(timeout));
        return 0;
    }
    void DeviceEnabled(bool on) override { call("DeviceEnabled", on ? "true" : "false"); }
    void DecodeData(bool on) override { call("DecodeData", on ? "true" : "false"); }
    void DataEventEnabled(bool on) override { call("DataEventEnabled", on ? "true" : "false"); }
    // The log records that the account was read but not its value.
    std::string AccountNumber() const override {
        call("AccountNumber");
        return account;
    }
    std::string CardholderName() const override {
        call("CardholderName");
        return holder;
    }

    std::string account;
    std::string holder;
};

class FakeFileSystem : public FileSystemObject, public FakeDevice {
public:
    explicit FakeFileSystem(CallLog& log) : FakeDevice(log, "fs") {}
    // The answer is fixed: a path given to CopyFile is still reported as absent afterwards.
    bool FolderExists(const std::string& path) const override {
        call("FolderExists", path);
        return false;
    }
    bool FileExists(const std::string& path) const override {
        call("FileExists", path);
        return false;
    }
    // The third argument is left out of the log, so a test cannot see which value was passed.
    void CopyFile(const std::string& source, const std::string& destination, bool) override {
        call("CopyFile", source + " -> " + destination);
    }
};

// A printer that records the calls the controller makes; texts are 1 mm a character wide unless
// told otherwise.
class FakePrinter : public PrinterDevice, public FakeDevice {
public:
    explicit FakePrinter(CallLog& log) : FakeDevice(log, "printer") {}
    int16_t ScaleMode() const override { return m_scaleMode; }
    void ScaleMode(int16_t mode) override {
        call("ScaleMode", std::to_string(mode));
        m_scaleMode = mode;
    }
    std::string FontName() const override { return m_fontName; }
    void FontName(const std::string& name) override {
        call("FontName", name);
        m_fontName = name;
    }
    float FontSize() const override { return m_fontSize; }
    void FontSize(float points) override {
        // The log shows whole points but the full size is kept: 8.5 is logged as 8, while Print
        // moves down by 8.5 * 0.35.
        call("FontSize", std::to_string(int(points)));
        m_fontSize = points;
    }
    bool FontBold() const override { return m_fontBold; }
    void FontBold(bool bold) override {
        call("FontBold", bold ? "true" : "false");
        m_fontBold = bold;
    }
    float CurrentX() const override { return m_x; }
    void CurrentX(float x) override {
        // Uses number() rather than an int cast, so fractions of a position stay visible in the
        // log.
        call("CurrentX", number(x));
        m_x = x;
    }
    float CurrentY() const override { return m_y; }
    // Not logged, so vertical moves do not show in a test's expected calls, and naming CurrentY in
    // failing has no effect.
    void CurrentY(float y) override { m_y = y; }
    float ScaleWidth() const override { return scaleWidth; }
    float ScaleHeight() const override { return 200; }
    // Taken as twips this is about 80 mm: 4535 * 25.4 / 1440 = 79.99.
    int32_t Width() const override { return 4535; }
    int16_t DrawWidth() const override { return m_drawWidth; }
    void DrawWidth(int16_t dots) override {
        call("DrawWidth", std::to_string(dots));
        m_drawWidth = dots;
    }
    int16_t PrintSetting() const override { return m_printSetting; }
    void PrintSetting(int16_t value) override {
        call("PrintSetting", std::to_string(value));
        m_printSetting = value;
    }
    // The lookup needs the exact text. Otherwise the width is the number of bytes, so "abc" is 3
    // wide and a character of several bytes counts more than once.
    float TextWidth(const std::string& text) const override {
        const auto width = textWidths.find(text);
        return width != textWidths.end() ? width->second : float(text.size());
    }
    // Converts twips to millimetres, 1440 giving 25.4. Every other pair of units returns the value
    // unchanged.
    float ScaleX(float value, int16_t from, int16_t to) const override {
        if (from == vbTwips && to == vbMillimeters)
            return value * 25.4f / 1440;
        return value;
    }
    void Print(const std::vector<PrintItem>& items) override;
    // Logs x2 alone, but moves the position to both end coordinates.
    void Line(float x2, float y2) override {
        call("Line", std::to_string(int(x2)));
        m_x = x2;
        m_y = y2;
    }
    void PaintPicture(const Picture&, float x1, float, float, float, float, float, float, float,
                      int32_t) override {
        call("PaintPicture", std::to_string(int(x1)));
    }
    // Returns the position to the origin for the next document; font, scale mode and draw width
    // carry over.
    void EndDoc() override {
        call("EndDoc");
        m_x = m_y = 0;
    }
    void KillDoc() override {
        call("KillDoc");
        m_x = m_y = 0;
    }
    std::unique_ptr<Picture> LoadPicture(const std::string& path) override;

    // Copied into the picture by LoadPicture, so a change affects later loads and not pictures
    // already handed out.
    int32_t pictureWidth = 5000; // HIMETRIC
    // Returned as it stands whatever ScaleMode is set to.
    float scaleWidth = 72;
    std::map<std::string, float> textWidths; // mm; other texts are 1 mm a character

    // A whole number without decimals, others with.
    static std::string number(float value);

private:
    int16_t m_scaleMode = vbTwips;
    std::string m_fontName = "Arial";
    float m_fontSize = 10;
    bool m_fontBold = false;
    float m_x = 0;
    float m_y = 0;
    int16_t m_drawWidth = 1;
    int16_t m_printSetting = 0;
};

} // namespace orivance

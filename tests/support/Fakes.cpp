/*
 * Holds the printer fake's longer members, which flatten a list of print items into one line of
 * log text and keep the print position.
 */
#include "tests/support/Fakes.h"

namespace orivance {

namespace {

class FakePicture : public Picture {
public:
    explicit FakePicture(int32_t width) : m_width(width) {}
    int32_t Width() const override { return m_width; }
    int32_t Height() const override { return 1000; }

private:
    int32_t m_width;
};

} // namespace

void FakePrinter::Print(const std::vector<PrintItem>& items) {
    std::string text;
    for (const PrintItem& item : items) {
        if (const auto* s = std::get_if<std::string>(&item))
            text += *s;
        else if (const auto* tab = std::get_if<Tab>(&item))
            text += "<Tab " + std::to_string(tab->column) + ">";
        else
            text += "<Zone>";
    }
    // Logged before the position moves, so a Print that is set to fail leaves it unchanged.
    call("Print", text);
    m_x = 0;
    // A point is about 0.35 mm, so the default size of 10 moves down 3.5.
    m_y += m_fontSize * 0.35f;
}

// 12 gives "12"; 12.5 becomes "12.500000" and loses its zeros to give "12.5". The value must fit
// an int.
std::string FakePrinter::number(float value) {
    if (value == static_cast<float>(static_cast<int>(value)))
        return std::to_string(static_cast<int>(value));
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    return text;
}

std::unique_ptr<Picture> FakePrinter::LoadPicture(const std::string& path) {
    call("LoadPicture", path);
    return std::make_unique<FakePicture>(pictureWidth);
}

} // namespace orivance

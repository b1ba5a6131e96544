/*
 * Rebuilds the text a reader types from its key presses. feed() follows the shift state, looks
 * each pressed key up in a fixed table and collects the characters until Enter, which hands the
 * text over and leaves the object ready for the next swipe. Text that grows too long is thrown
 * away up to that Enter.
 */
#include "adapters/devices/KeyboardWedge.h"

#include "controller/interfaces/Secret.h"

#include <linux/input-event-codes.h>

namespace orivance {

namespace {

struct Key {
    unsigned code;
    char plain;
    char shifted;
};

// A key that is not listed, such as a keypad digit, types nothing.
constexpr Key keys[] = {
    {KEY_1, '1', '!'},          {KEY_2, '2', '@'},           {KEY_3, '3', '#'},
    {KEY_4, '4', '$'},          {KEY_5, '5', '%'},           {KEY_6, '6', '^'},
    {KEY_7, '7', '&'},          {KEY_8, '8', '*'},           {KEY_9, '9', '('},
    {KEY_0, '0', ')'},          {KEY_MINUS, '-', '_'},       {KEY_EQUAL, '=', '+'},
    {KEY_Q, 'q', 'Q'},          {KEY_W, 'w', 'W'},           {KEY_E, 'e', 'E'},
    {KEY_R, 'r', 'R'},          {KEY_T, 't', 'T'},           {KEY_Y, 'y', 'Y'},
    {KEY_U, 'u', 'U'},          {KEY_I, 'i', 'I'},           {KEY_O, 'o', 'O'},
    {KEY_P, 'p', 'P'},          {KEY_LEFTBRACE, '[', '{'},   {KEY_RIGHTBRACE, ']', '}'},
    {KEY_A, 'a', 'A'},          {KEY_S, 's', 'S'},           {KEY_D, 'd', 'D'},
    {KEY_F, 'f', 'F'},          {KEY_G, 'g', 'G'},           {KEY_H, 'h', 'H'},
    {KEY_J, 'j', 'J'},          {KEY_K, 'k', 'K'},           {KEY_L, 'l', 'L'},
    {KEY_SEMICOLON, ';', ':'},  {KEY_APOSTROPHE, '\'', '"'}, {KEY_GRAVE, '`', '~'},
    {KEY_BACKSLASH, '\\', '|'}, {KEY_Z, 'z', 'Z'},           {KEY_X, 'x', 'X'},
    {KEY_C, 'c', 'C'},          {KEY_V, 'v', 'V'},           {KEY_B, 'b', 'B'},
    {KEY_N, 'n', 'N'},          {KEY_M, 'm', 'M'},           {KEY_COMMA, ',', '<'},
    {KEY_DOT, '.', '>'},        {KEY_SLASH, '/', '?'},       {KEY_SPACE, ' ', ' '},
};

} // namespace

KeyboardWedge::~KeyboardWedge() { wipe(m_text); }

void KeyboardWedge::reset() {
    wipe(m_text);
    // The release of a shift key held when the reader went away may never arrive.
    m_shift = false;
    m_overflow = false;
}

std::optional<std::string> KeyboardWedge::feed(unsigned type, unsigned code, int value) {
    if (type != EV_KEY)
        return std::nullopt;
    // Handled before the press filter below, because the release matters here too. Both shift keys
    // share one flag, so releasing either clears it.
    if (code == KEY_LEFTSHIFT || code == KEY_RIGHTSHIFT) {
        m_shift = value != 0;
        return std::nullopt;
    }
    if (value != 1)
        return std::nullopt; // releases and auto-repeats type nothing
    if (code == KEY_ENTER || code == KEY_KPENTER) {
        std::string text;
        // Leaves m_text empty for the next swipe. Enter with nothing typed returns an empty
        // string, not nullopt.
        text.swap(m_text);
        const bool overflow = m_overflow;
        m_overflow = false;
        if (overflow) {
            wipe(text);
            return std::string(); // garbled: too long to be a card
        }
        return text;
    }
    for (const Key& key : keys) {
        if (key.code != code)
            continue;
        // 256 characters fit; the next one drops them all, and later ones are ignored until Enter,
        // so the tail of a long text is never taken for a swipe.
        if (m_text.size() >= maxSwipeLength) {
            wipe(m_text);
            m_overflow = true;
        } else if (!m_overflow) {
            // Shift with KEY_5 gives '%', the start of track 1; KEY_SEMICOLON alone gives ';', the
            // start of track 2.
            m_text += m_shift ? key.shifted : key.plain;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace orivance

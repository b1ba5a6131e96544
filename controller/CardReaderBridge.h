#pragma once

#include "controller/interfaces/CardReaderControl.h"
#include "controller/interfaces/PlayerControl.h"
#include "controller/interfaces/Window.h"

#include <cstdint>

namespace orivance {

// Turns each card swipe into "receive" = "01" (the first demonstration card) or "02".
class CardReaderBridge {
public:
    CardReaderBridge(CardReaderControl& reader, PlayerControl& player, Window& window)
        : m_reader(reader), m_player(player), m_window(window) {}

    // Opens, claims and arms the reader "MSR1"; statuses are not examined.
    void InitMSR();

    // The data event: sends one code, then arms the reader for the next swipe.
    void OPOSMSR1_DataEvent(int32_t status);

private:
    CardReaderControl& m_reader;
    PlayerControl& m_player;
    Window& m_window;
};

} // namespace orivance

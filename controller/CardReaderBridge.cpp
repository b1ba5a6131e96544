/*
 * Sets up the card reader and turns each card read into one of two codes for the player, enabling
 * the reader only while the window is enabled.
 */
#include "controller/CardReaderBridge.h"

#include "controller/TextSearch.h"
#include "controller/interfaces/MovieCodes.h"
#include "controller/interfaces/Secret.h"

#include <string>

namespace orivance {

void CardReaderBridge::InitMSR() {
    m_reader.Open("MSR1");
    m_reader.ClaimDevice(2000);
    m_reader.DeviceEnabled(m_window.Enabled());
    m_reader.DecodeData(m_window.Enabled());
    m_reader.DataEventEnabled(m_window.Enabled());
}

void CardReaderBridge::OPOSMSR1_DataEvent(int32_t /*status*/) {
    std::string account = m_reader.AccountNumber();
    std::string holder = m_reader.CardholderName();
    const bool firstCard =
        containsIgnoringCase(account, "01") && containsIgnoringCase(holder, "Joel Marsh");
    // Only the yes-or-no result outlives this point; the card data is wiped before the player is
    // called.
    wipe(account);
    wipe(holder);
    m_player.SetVariable(std::string(movieCodes::variable),
                         std::string(firstCard ? movieCodes::firstCard : movieCodes::otherCard));
    m_reader.DeviceEnabled(m_window.Enabled());
    // OPOS turns data events off as it delivers one, so without this the next card would raise
    // none.
    m_reader.DataEventEnabled(m_window.Enabled());
}

} // namespace orivance

/*
 * Reduces each receive event on the serial port to one of two codes for the player, chosen by
 * whether the received text contains "11".
 */
#include "controller/SerialCodeBridge.h"

#include "controller/TextSearch.h"
#include "controller/interfaces/MovieCodes.h"

namespace orivance {

void SerialCodeBridge::MSComm1_OnComm() {
    // Other communication events leave the input unread and send nothing.
    if (m_comm.CommEvent() != SerialControl::comEvReceive)
        return;
    std::string_view code = movieCodes::serialMatch;
    if (!containsIgnoringCase(m_comm.Input(), "11")) {
        m_comm.Input(); // whatever arrived meanwhile is dropped unsearched
        code = movieCodes::serialOther;
    }
    m_player.SetVariable(std::string(movieCodes::variable), std::string(code));
}

void SerialCodeBridge::ClosePort() {
    if (m_comm.PortOpen())
        m_comm.PortOpen(false);
}

} // namespace orivance

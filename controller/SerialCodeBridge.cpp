#include "controller/SerialCodeBridge.h"

#include "controller/TextSearch.h"

namespace orivance {

void SerialCodeBridge::MSComm1_OnComm() {
    if (m_comm.CommEvent() != SerialControl::comEvReceive)
        return;
    std::string code = "11";
    if (!containsIgnoringCase(m_comm.Input(), "11")) {
        m_comm.Input(); // whatever arrived meanwhile is dropped unsearched
        code = "12";
    }
    m_player.SetVariable("receive", code);
}

void SerialCodeBridge::ClosePort() {
    if (m_comm.PortOpen())
        m_comm.PortOpen(false);
}

} // namespace orivance

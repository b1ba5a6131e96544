#pragma once

#include "controller/interfaces/PlayerControl.h"
#include "controller/interfaces/SerialControl.h"

namespace orivance {

// Turns each receive event of the serial device on COM1 into "receive" = "11" or "12".
class SerialCodeBridge {
public:
    // COM1's line: the serial device's.
    static constexpr const char* lineSettings = "9600,N,8,1";

    SerialCodeBridge(SerialControl& comm, PlayerControl& player) : m_comm(comm), m_player(player) {}

    // The four start-up steps that open COM1; the caller attempts each on its own.
    void SetCommPort() { m_comm.CommPort(1); }
    void SetSettings() { m_comm.Settings(lineSettings); }
    void SetRThreshold() { m_comm.RThreshold(1); }
    void OpenPort() { m_comm.PortOpen(true); }

    // The receive handler: one code per receive event, nothing kept between events.
    void MSComm1_OnComm();

    // Closes the port if it is open.
    void ClosePort();

private:
    SerialControl& m_comm;
    PlayerControl& m_player;
};

} // namespace orivance

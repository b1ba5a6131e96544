#pragma once

#include "controller/interfaces/EventDispatch.h"
#include "controller/interfaces/Timer.h"

#include <QTimer>

#include <string>

namespace orivance {

// A window timer on a QTimer; its ticks enter the controller through the dispatch point.
class TimerLinux : public Timer {
public:
    TimerLinux(EventDispatch& dispatch, std::string name);

    bool Enabled() const override { return m_enabled; }
    void Enabled(bool enabled) override;
    int Interval() const override { return m_interval; }
    void Interval(int milliseconds) override;

private:
    void restart();

    EventDispatch& m_dispatch;
    std::string m_name;
    QTimer m_timer;
    bool m_enabled = true;
    int m_interval = 0;
};

} // namespace orivance

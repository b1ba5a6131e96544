#pragma once

#include <functional>
#include <string>

namespace orivance {

// The one place where event handlers are entered. An exception ends its handler and is handed to
// on_error once; the kiosk goes on with the next event.
class EventDispatch {
public:
    // Runs the handler named for the report; never throws.
    void Run(const std::string& handler, const std::function<void()>& body) noexcept;

    // The handler being run, "" between events: work that finishes later reports under it.
    const std::string& handler() const { return m_handler ? *m_handler : none; }

    std::function<void(const std::string& handler, const std::string& message)> on_error;

private:
    static inline const std::string none;
    const std::string* m_handler = nullptr;
};

} // namespace orivance

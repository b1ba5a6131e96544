#include "controller/interfaces/EventDispatch.h"

#include "controller/interfaces/RuntimeError.h"

#include <exception>
#include <utility>

namespace orivance {

void EventDispatch::Run(const std::string& handler, const std::function<void()>& body) noexcept {
    std::string message;
    // Handlers may nest: a modal loop runs others inside one.
    const std::string* outer = std::exchange(m_handler, &handler);
    try {
        body();
        m_handler = outer;
        return;
    } catch (const RuntimeError& error) {
        message = "error " + std::to_string(error.Number()) + ": " + error.what();
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
        message = "unknown error";
    }
    m_handler = outer;
    if (!on_error)
        return;
    try {
        on_error(handler, message);
    } catch (...) {
        // A report that fails must not take the kiosk down with it.
    }
}

} // namespace orivance

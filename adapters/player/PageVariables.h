#pragma once

#include "adapters/player/FlashStage.h"
#include "adapters/player/PresentationBridge.h"

#include <QString>

#include <string>
#include <utility>
#include <vector>

namespace orivance {

// The variables the controller sets in a movie. A page takes them once it is ready (those set
// before arrive then, in order); a Flash movie as it starts, and an ActionScript 1/2 one later
// through its page as well. A page shown again after a failure starts with the last value of
// each, but the code a movie acts on: that was an event, and would act again.
class PageVariables {
public:
    // The bridge must outlive the variables.
    explicit PageVariables(PresentationBridge& bridge) : m_bridge(bridge) {}
    PageVariables(const PageVariables&) = delete;
    PageVariables& operator=(const PageVariables&) = delete;

    // A new movie, with no variables; flash is its stage when it is a Flash movie (it must
    // outlive its use here), else nullptr.
    void start(const std::string& movie, FlashStage* flash);
    void set(const QString& name, const QString& value);
    bool ready() const { return m_ready; }
    // The page has taken its early variables and takes the rest as they are set.
    void pageReady();
    // The page failed and is to be shown again with what it had.
    void reload();
    // Each variable's last value, in the order they were first set, without the code a movie
    // acts on.
    std::vector<std::pair<QString, QString>> states() const;

private:
    struct Variable {
        QString name;
        QString value;
    };

    PresentationBridge& m_bridge;
    std::string m_movie;
    FlashStage* m_flash = nullptr;
    bool m_dropReported = false;    // this load's one line about a variable it missed
    bool m_ready = false;           // the page has taken its early variables
    std::vector<Variable> m_early;  // set before the page was ready, in order
    std::vector<Variable> m_states; // each variable's last value but the code's, for a reload
};

} // namespace orivance

/*
 * Sends each variable where the movie can take it at that moment: to the Flash stage if it accepts
 * it, through the bridge once the page is ready, or into m_early until then. Beside that, m_states
 * keeps the last value under each name, and reload() supplies the next showing from it. start()
 * comes first for each movie, as it empties both lists and sets the stage.
 */
#include "adapters/player/PageVariables.h"

#include "adapters/core/Log.h"
#include "controller/interfaces/MovieCodes.h"

#include <QJsonObject>

namespace orivance {

void PageVariables::start(const std::string& movie, FlashStage* flash) {
    m_movie = movie;
    m_flash = flash;
    m_dropReported = false;
    m_ready = false;
    m_early.clear();
    m_states.clear();
}

void PageVariables::set(const QString& name, const QString& value) {
    const Variable variable{name, value};
    // A new value replaces the old one: 3 and then 5 under one name leaves a single entry, 5.
    std::erase_if(m_states, [&](const Variable& v) { return v.name == variable.name; });
    if (name.toStdString() != movieCodes::variable)
        m_states.push_back(variable);
    // A Flash movie takes what comes before its start as initial variables; later ones only an
    // ActionScript 1/2 movie hears, through its callback, like a page does.
    if (m_flash && m_flash->set(variable.name, variable.value))
        return;
    if (m_flash && !m_flash->takesVariablesWhilePlaying()) {
        if (!m_dropReported) {
            m_dropReported = true;
            logLine("movie: " + m_movie + " is an ActionScript 3 Flash movie, which takes " +
                    "variables only as it starts: " + name.toStdString() +
                    " and those set after it do not reach it before its next load");
        }
        return;
    }
    if (m_ready)
        emit m_bridge.variable(variable.name, variable.value);
    else
        m_early.push_back(variable);
}

void PageVariables::pageReady() {
    m_ready = true;
    for (const Variable& variable : m_early)
        emit m_bridge.variable(variable.name, variable.value);
    m_early.clear();
}

std::vector<std::pair<QString, QString>> PageVariables::states() const {
    std::vector<std::pair<QString, QString>> states;
    for (const Variable& variable : m_states)
        states.emplace_back(variable.name, variable.value);
    return states;
}

void PageVariables::reload() {
    m_ready = false;
    if (m_flash) {
        QJsonObject variables;
        for (const Variable& variable : m_states)
            variables.insert(variable.name, variable.value);
        m_flash->restart(variables);
        // The states went in with the restart, so nothing stays queued for pageReady() to send a
        // second time.
        m_early.clear();
        m_dropReported = false;
    } else {
        m_early = m_states;
    }
}

} // namespace orivance

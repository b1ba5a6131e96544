/*
 * Turns the page's calls into signals for the player, handing the load name on unchanged for the
 * receiver to judge. Oversized commands are refused by length, and staff codes pass a count of
 * wrong tries and a timed lock. Both belong to this object, so loading another page does not clear
 * them.
 */
#include "adapters/player/PresentationBridge.h"

#include "adapters/core/Log.h"

namespace orivance {

void PresentationBridge::fscommand(const QString& load, const QString& command,
                                   const QString& args) {
    if (command.size() > longestCommand || args.size() > longestArgs) {
        emit commandRefused(load, command.size() + args.size());
        return;
    }
    emit commandRaised(load, command, args);
}

void PresentationBridge::staffCode(const QString& load, const QString& code) {
    if (m_staffCode.empty())
        return;
    constexpr int triesBeforeLock = 5;
    constexpr qint64 lockMs = qint64{5} * 60 * 1000;
    // No timer ends the lock: the first code after five minutes clears the count and is itself
    // compared.
    if (m_wrongCodes >= triesBeforeLock) {
        if (m_lockedSince.elapsed() < lockMs)
            return;
        m_wrongCodes = 0;
    }
    // Compared in time independent of where the codes differ.
    const std::string given = code.toStdString();
    // A differing length already counts as wrong; the loop covers the whole stored code, with zero
    // for characters not given.
    unsigned char differs = given.size() != m_staffCode.size();
    for (size_t i = 0; i < m_staffCode.size(); ++i)
        differs |= static_cast<unsigned char>(m_staffCode[i] ^ (i < given.size() ? given[i] : 0));
    if (differs == 0) {
        m_wrongCodes = 0;
        logLine(LogPriority::notice, "presentation", "the staff code ends the kiosk");
        emit commandRaised(load, "exitcode", "");
        return;
    }
    // Codes turned away during the lock never get here, so they do not prolong it.
    if (++m_wrongCodes == triesBeforeLock) {
        m_lockedSince.start();
        logLine(LogPriority::warning, "presentation",
                "five wrong staff codes; the page's codes are not heard for five minutes");
    } else {
        logLine(LogPriority::warning, "presentation", "a wrong staff code");
    }
}

void PresentationBridge::ready(const QString& load) { emit pageReady(load); }

void PresentationBridge::answer(const QString& load) { emit answered(load); }

} // namespace orivance

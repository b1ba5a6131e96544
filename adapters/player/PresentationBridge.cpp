#include "adapters/player/PresentationBridge.h"

namespace orivance {

void PresentationBridge::fscommand(const QString& load, const QString& command,
                                   const QString& args) {
    if (command.size() > longestCommand || args.size() > longestArgs) {
        emit commandRefused(load, command.size() + args.size());
        return;
    }
    emit commandRaised(load, command, args);
}

void PresentationBridge::ready(const QString& load) { emit pageReady(load); }

void PresentationBridge::answer(const QString& load) { emit answered(load); }

} // namespace orivance

/*
 * Passes each call on as a Qt signal with its arguments unchanged, keeping no state.
 */
#include "platform/linux/PresentationBridge.h"

void PresentationBridge::fscommand(const QString& load, const QString& command,
                                   const QString& args) {
    emit commandRaised(load, command, args);
}

void PresentationBridge::ready(const QString& load) { emit pageReady(load); }

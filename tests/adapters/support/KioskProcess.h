#pragma once

#include <QProcess>

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/prctl.h>

namespace orivance {

// Starts the orivance-kiosk of the program folder offscreen, with its configuration file.
inline void startKiosk(QProcess& kiosk, const std::filesystem::path& programFolder,
                       const std::filesystem::path& config,
                       QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("ORIVANCE_KIOSK_CONFIG", QString::fromStdString(config.string()));
    kiosk.setProcessEnvironment(environment);
    kiosk.setProcessChannelMode(channels);
    // A kiosk left behind by a test process that died would hold on to its devices' numbers.
    kiosk.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    kiosk.start(QString::fromStdString((programFolder / "orivance-kiosk").string()), {});
    ASSERT_TRUE(kiosk.waitForStarted());
}

} // namespace orivance

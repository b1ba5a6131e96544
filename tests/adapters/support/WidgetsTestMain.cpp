#include "adapters/player/PlayerControlLinux.h"

#include <QApplication>

#include <gtest/gtest.h>

// The web player needs the widgets application, prepared before it exists.
int main(int argc, char** argv) {
    orivance::PlayerControlLinux::prepareProcess();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

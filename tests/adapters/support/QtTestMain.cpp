#include <QCoreApplication>

#include <gtest/gtest.h>

// Adapters that use Qt need its application object and event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

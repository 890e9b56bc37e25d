#include <QApplication>

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The Qt tests need an application object; they run headless.
int main(int argc, char** argv)
{
    meterly::test::useTestEnvironment();
    ::setenv("METERLY_BIN", METERLY_BIN, 0);
    ::setenv("METERLY_SHARE", METERLY_SHARE, 0);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

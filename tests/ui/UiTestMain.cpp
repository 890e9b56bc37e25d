#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

// The Qt tests need an application object; they run headless.
int main(int argc, char** argv)
{
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("TZ", "UTC", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::tzset();
    ::setenv("METERLY_BIN", METERLY_BIN, 0);
    ::setenv("METERLY_SHARE", METERLY_SHARE, 0);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The entry points the light executable looks up after loading this module,
// as core/modules/GuiModuleEntries.h declares them.
#include "core/modules/GuiModuleEntries.h"
#include "core/update/Installation.h"
#include "platform/HostPaths.h"
#include "platform/Memory.h"
#include "ui/app/AccessibleApplication.h"
#include "ui/app/DesktopDiagnosis.h"
#include "ui/app/MeterlyAppDelegate.h"
#include "ui/app/SingleInstance.h"
#include "ui/gauge/GaugeView.h"
#include "ui/gauge/MarkImages.h"
#include "ui/popover/HistoryChart.h"
#include "ui/popover/LinkButton.h"
#include "ui/popover/PopoverWindow.h"
#include "ui/preview/Previews.h"

#include <QApplication>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Headless unless the user chose a platform (QT_QPA_PLATFORM or -platform).
void preferOffscreen(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0)
            return;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace

extern "C" __attribute__((visibility("default"))) int meterly_render_previews_v1(
    const char* directory, const char* resourceDirectory, int argc, char** argv)
{
    preferOffscreen(argc, argv);
    // The mode prints nothing, Qt's own notes included.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication application(argc, argv);
    meterly::MarkImages marks(QString::fromUtf8(resourceDirectory), meterly::HostPaths::current());
    meterly::renderPreviews(QString::fromUtf8(directory), marks);
    return 0;
}

namespace {

int runTray(const char* resourceDirectory, const char* executablePath, int argc, char** argv)
{
    QApplication application(argc, argv);
    // Before anything asks for the application's accessible interface.
    meterly::AccessibleApplication::install();
    meterly::GaugeView::installAccessibility();
    meterly::HistoryChart::installAccessibility();
    meterly::LinkButton::installAccessibility();
    QApplication::setApplicationName(QStringLiteral("meterly"));
    QApplication::setApplicationDisplayName(QStringLiteral("Meterly"));
    QApplication::setDesktopFileName(QStringLiteral("meterly"));
    QApplication::setQuitOnLastWindowClosed(false);

    meterly::SingleInstance instance;
    std::string alone;
    const std::optional<std::string> folder = meterly::SingleInstance::runtimeFolder(alone);
    const auto claim = folder ? instance.claim(*folder, alone) : meterly::SingleInstance::Claim::alone;
    if (claim == meterly::SingleInstance::Claim::handedOver)
        return 0;
    if (claim == meterly::SingleInstance::Claim::alone)
        std::fprintf(stderr, "meterly: %s; this Meterly runs without handing over to a later start\n", alone.c_str());

    meterly::MeterlyAppDelegate::Settings settings;
    // Claude Code's status line keeps working across updates: it runs the
    // installation's stable path, not a release folder.
    settings.environment.executablePath = meterly::Installation::stablePathOf(executablePath).string();
    settings.resourceDirectory = QString::fromUtf8(resourceDirectory);
    settings.notifications = meterly::DesktopNotifications::enabledByEnvironment();
    meterly::MeterlyAppDelegate delegate(std::move(settings));
    instance.onShow([&delegate] {
        if (!delegate.popoverShown())
            delegate.togglePopover();
    });
    QObject::connect(&delegate, &meterly::MeterlyAppDelegate::quitRequested, &application, &QApplication::quit,
        Qt::QueuedConnection);
    QObject::connect(
        &application, &QApplication::aboutToQuit, &delegate, &meterly::MeterlyAppDelegate::applicationWillTerminate);

    bool showPopover = false, showPreferences = false;
    for (int i = 0; i < argc; ++i) {
        showPopover = showPopover || std::strcmp(argv[i], "--show-popover") == 0;
        showPreferences = showPreferences || std::strcmp(argv[i], "--show-preferences") == 0;
    }
    delegate.applicationDidFinishLaunching(showPopover);
    if (showPreferences)
        QMetaObject::invokeMethod(&delegate, &meterly::MeterlyAppDelegate::showPreferences, Qt::QueuedConnection);
    application.exec();
    if (!delegate.relaunchExecutable().isEmpty()) {
        // The new release takes over the socket and the tray.
        instance.close();
        QProcess::startDetached(delegate.relaunchExecutable(), {});
    }
    return 0;
}

} // namespace

// The tray application. Returns when it quits; a second start hands over to
// the running one (which shows its popover) and returns at once.
extern "C" __attribute__((visibility("default"))) int meterly_run_application_v1(
    const char* resourceDirectory, const char* executablePath, int argc, char** argv)
{
    meterly::keepLargeBuffersOutOfTheHeap();
    const int status = runTray(resourceDirectory, executablePath, argc, argv);
    // A read that did not end when its child was killed is still running on
    // its own thread: leave at once rather than tear down what it may touch.
    if (meterly::ThreadExecutor::anyAbandoned()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

// `--doctor`: what the desktop offers the tray icon, as JSON in `report`; 0
// when it fits.
extern "C" __attribute__((visibility("default"))) int meterly_doctor_desktop_v1(char* report, int reportSize)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // The palette and the bus only: no window is opened.
    int argc = 3;
    char name[] = "meterly";
    char platform[] = "-platform";
    char offscreen[] = "offscreen";
    char* argv[] = {name, platform, offscreen, nullptr};
    QApplication application(argc, argv);
    const std::string text = meterly::desktopDiagnosis();
    if (text.size() + 1 > static_cast<std::size_t>(reportSize))
        return 1;
    std::memcpy(report, text.c_str(), text.size() + 1);
    return 0;
}

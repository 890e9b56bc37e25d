// The entry points the light executable looks up after loading this module.
// Only C types cross the boundary: the executable and the module each have
// their own C++ runtime.
#include "platform/HostPaths.h"
#include "ui/gauge/GaugeView.h"
#include "ui/gauge/MarkImages.h"
#include "ui/preview/Previews.h"

#include <QApplication>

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

extern "C" __attribute__((visibility("default"))) int meterly_render_previews(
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

#include "ui/app/DesktopDiagnosis.h"

#include "ui/app/DesktopAppearance.h"
#include "ui/app/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <nlohmann/json.hpp>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace meterly {

// Whether some client owns the X screen's system tray selection; nullopt
// without an X display.
std::optional<bool> xembedTrayOwned()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return std::nullopt;
    int screen = 0;
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
        xcb_connect(display, &screen), xcb_disconnect);
    // xcb_connect returns an object even when it fails, so the error flag is tested, not a null
    // pointer; the deleter releases it either way.
    if (xcb_connection_has_error(connection.get()))
        return std::nullopt;
    // The selection is per screen: DISPLAY ":0.1" sets screen to 1 and gives _NET_SYSTEM_TRAY_S1.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    // The 1 means only-if-exists: asking creates no atom on the server, and a name nobody has
    // interned comes back as XCB_ATOM_NONE, so no tray can own it.
    std::unique_ptr<xcb_intern_atom_reply_t, void (*)(void*)> atom(
        xcb_intern_atom_reply(connection.get(),
            xcb_intern_atom(connection.get(), 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr),
        std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, void (*)(void*)> owner(
        xcb_get_selection_owner_reply(connection.get(), xcb_get_selection_owner(connection.get(), atom->atom), nullptr),
        std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

std::string desktopDiagnosis()
{
    using json = nlohmann::json;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const bool watcher = bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
    const std::optional<bool> xembed = xembedTrayOwned();
    DesktopAppearance appearance;
    const DesktopAppearance::TrayTone tone = appearance.trayTone();
    QString reason = tone.reason;
    // Added only for an XEmbed tray without a watcher; an unknown tray (nullopt) does not equal
    // true.
    if (xembed == true && !watcher && tone.kind == DesktopAppearance::TrayTone::Kind::midTone)
        reason += QStringLiteral(" (until the icon is in the XEmbed tray, whose pixels then tell)");
    json tray = {{"statusNotifierWatcher", watcher}, {"xembedTray", xembed ? json(*xembed) : json(nullptr)},
        {"iconColor", tone.name().toStdString()}, {"iconColorReason", reason.toStdString()}};
    return json{{"tray", tray}, {"notifications", DesktopNotifications::serviceAvailable()}}.dump();
}

} // namespace meterly

#pragma once

#include <optional>
#include <string>

namespace meterly {

// What `--doctor` asks of the desktop, as a JSON object: the tray hosts (a
// StatusNotifierItem watcher on the session bus, an XEmbed tray owning
// _NET_SYSTEM_TRAY_S<n> on the X display), the colour the tray icon would be
// drawn in and why, and whether a notification service is there. Needs a
// Qt application object.
std::string desktopDiagnosis();

// Whether an XEmbed tray holds the X display's tray selection; nullopt
// without an X display.
std::optional<bool> xembedTrayOwned();

} // namespace meterly

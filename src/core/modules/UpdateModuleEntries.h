#pragma once

// The entry points of the update module (lib/meterly/libmeterly-update.so),
// declared once for both sides, as the GUI module's are (GuiModuleEntries.h):
// the update modes of the executable and the GUI module's updater look them
// up by their versioned names and call them through their declared types.

#include "core/modules/GuiModuleEntries.h"

namespace meterly {
class UpdateTransport;
}

extern "C" {

// `--check-updater-configuration`: starts the update service; 0, or 1 with
// the reason in `reason`.
int meterly_start_updater_v1(const char* resourceDirectory, char* reason, int reasonSize);
// `--check-for-updates` and `--install-update`: the exit status.
int meterly_check_for_updates_v1(const char* resourceDirectory, const char* runningVersion);
int meterly_install_update_v1(const char* resourceDirectory, const char* runningVersion);
// The HTTPS reader and installer the GUI module's updater uses, made in the
// module (its Qt Network and TLS stay there); null with the reason in `reason`.
meterly::UpdateTransport* meterly_make_update_transport_v1(char* reason, int reasonSize);
}

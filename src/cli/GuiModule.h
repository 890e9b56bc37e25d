#pragma once

#include "cli/Output.h"
#include <filesystem>
#include <string>
#include <vector>

namespace meterly {

// The Qt module lives in lib/meterly/ beside the executable's bin/ (in the
// build tree as when installed) and is loaded only by the modes that draw, so
// that the status-line bridge never pays for Qt.
class GuiModule {
public:
    static std::filesystem::path modulePath(const std::filesystem::path& executable);
    static std::filesystem::path resourceDirectory(const std::filesystem::path& executable);
};

// `--render-previews DIR`.
int runRenderPreviews(const std::string& directory, const std::vector<std::string>& arguments, Output& err);

} // namespace meterly

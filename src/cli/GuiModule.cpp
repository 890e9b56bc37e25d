#include "cli/GuiModule.h"

#include "platform/HostPaths.h"

#include <dlfcn.h>

namespace meterly {

std::filesystem::path GuiModule::modulePath(const std::filesystem::path& executable)
{
    return executable.parent_path().parent_path() / "lib/meterly/libmeterly-ui.so";
}

std::filesystem::path GuiModule::resourceDirectory(const std::filesystem::path& executable)
{
    return executable.parent_path().parent_path() / "share/meterly";
}

int runRenderPreviews(const std::string& directory, const std::vector<std::string>& arguments, Output& err)
{
    const std::filesystem::path executable = HostPaths::executablePath(arguments.empty() ? "" : arguments[0]);
    const std::filesystem::path module = GuiModule::modulePath(executable);
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        err << "meterly: cannot load the GUI module " << module.string() << ": " << (reason ? reason : "unknown")
            << "\n";
        return 1;
    }
    using Render = int (*)(const char*, const char*, int, char**);
    auto render = reinterpret_cast<Render>(::dlsym(handle, "meterly_render_previews"));
    if (!render) {
        err << "meterly: the GUI module " << module.string() << " cannot render previews\n";
        return 1;
    }
    std::error_code ignored;
    // An empty path is the current folder, as for any other relative path.
    const std::string target = std::filesystem::absolute(directory.empty() ? "." : directory, ignored).string();
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The module stays loaded until the process ends: Qt keeps state in it.
    return render(
        target.c_str(), GuiModule::resourceDirectory(executable).c_str(), static_cast<int>(copies.size()), argv.data());
}

} // namespace meterly

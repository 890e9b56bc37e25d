#include "cli/GuiModule.h"

#include "core/update/UpdateConfiguration.h"
#include "platform/HostPaths.h"

#include <nlohmann/json.hpp>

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

std::filesystem::path GuiModule::updateModulePath(const std::filesystem::path& executable)
{
    return executable.parent_path().parent_path() / "lib/meterly/libmeterly-update.so";
}

namespace {

void* symbolIn(const std::filesystem::path& module, const char* what, const char* symbol, Output& err)
{
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        err << "meterly: cannot load the " << what << " " << module.string() << ": " << (reason ? reason : "unknown")
            << "\n";
        return nullptr;
    }
    void* entry = ::dlsym(handle, symbol);
    if (!entry)
        err << "meterly: the " << what << " " << module.string() << " has no " << symbol << "\n";
    return entry;
}

} // namespace

void* GuiModule::entryPoint(const std::filesystem::path& executable, const char* symbol, Output& err)
{
    return symbolIn(modulePath(executable), "GUI module", symbol, err);
}

void* GuiModule::updateEntryPoint(const std::filesystem::path& executable, const char* symbol, Output& err)
{
    return symbolIn(updateModulePath(executable), "update module", symbol, err);
}

namespace {

// Copies of the arguments as the C array Qt takes.
struct ArgumentVector {
    explicit ArgumentVector(const std::vector<std::string>& arguments)
        : copies(arguments)
    {
        for (auto& argument : copies)
            pointers.push_back(argument.data());
        pointers.push_back(nullptr);
    }
    int count() const { return static_cast<int>(copies.size()); }
    std::vector<std::string> copies;
    std::vector<char*> pointers;
};

} // namespace

int runRenderPreviews(const std::string& directory, const std::vector<std::string>& arguments, Output& err)
{
    const std::filesystem::path executable = HostPaths::executablePath(arguments.empty() ? "" : arguments[0]);
    using Render = int (*)(const char*, const char*, int, char**);
    auto render = reinterpret_cast<Render>(GuiModule::entryPoint(executable, "meterly_render_previews", err));
    if (!render)
        return 1;
    std::error_code ignored;
    // An empty path is the current folder, as for any other relative path.
    const std::string target = std::filesystem::absolute(directory.empty() ? "." : directory, ignored).string();
    ArgumentVector argv(arguments);
    return render(target.c_str(), GuiModule::resourceDirectory(executable).c_str(), argv.count(), argv.pointers.data());
}

int runApplication(
    const std::vector<std::string>& arguments, Output& err, const std::function<const char*(const char*)>& environment)
{
    const auto isSet = [&](const char* name) {
        const char* value = environment(name);
        return value && *value;
    };
    bool platformChosen = isSet("QT_QPA_PLATFORM");
    for (const std::string& argument : arguments)
        platformChosen = platformChosen || argument == "-platform";
    if (!platformChosen && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
        err << "meterly: no graphical session: DISPLAY and WAYLAND_DISPLAY are unset\n";
        return 1;
    }
    const std::filesystem::path executable = HostPaths::executablePath(arguments.empty() ? "" : arguments[0]);
    using Run = int (*)(const char*, const char*, int, char**);
    auto run = reinterpret_cast<Run>(GuiModule::entryPoint(executable, "meterly_run_application", err));
    if (!run)
        return 1;
    ArgumentVector argv(arguments);
    return run(
        GuiModule::resourceDirectory(executable).c_str(), executable.c_str(), argv.count(), argv.pointers.data());
}

int runCheckUpdaterConfiguration(const std::vector<std::string>& arguments, Output& out, Output& err)
{
    constexpr const char* kName = "Meterly Updater";
    const std::filesystem::path executable = HostPaths::executablePath(arguments.empty() ? "" : arguments[0]);
    const std::filesystem::path resources = GuiModule::resourceDirectory(executable);
    const auto dictionary = UpdateConfiguration::readInformationDictionary(resources / "Info.json");
    if (!dictionary) {
        err << kName << " configuration invalid: " << dictionary.error() << "\n";
        return 1;
    }
    const auto configuration = UpdateConfiguration::validate(*dictionary);
    if (!configuration) {
        err << kName << " configuration invalid: " << UpdateConfiguration::description(configuration.error()) << "\n";
        return 1;
    }
    out << "Update feed: " << configuration->feedURL << "\n";
    using Start = int (*)(const char*, char*, int);
    auto start = reinterpret_cast<Start>(GuiModule::updateEntryPoint(executable, "meterly_start_updater", err));
    if (!start)
        return 1;
    char reason[1024] = {};
    if (start(resources.c_str(), reason, static_cast<int>(sizeof reason)) != 0) {
        err << kName << " configuration invalid: " << reason << "\n";
        return 1;
    }
    out << kName << " configuration and startup: valid\n";
    return 0;
}

namespace {

int runUpdateEntry(const std::vector<std::string>& arguments, const char* symbol, Output& err)
{
    const std::filesystem::path executable = HostPaths::executablePath(arguments.empty() ? "" : arguments[0]);
    using Entry = int (*)(const char*, const char*);
    auto entry = reinterpret_cast<Entry>(GuiModule::updateEntryPoint(executable, symbol, err));
    if (!entry)
        return 1;
    return entry(GuiModule::resourceDirectory(executable).c_str(), METERLY_VERSION);
}

} // namespace

int runCheckForUpdates(const std::vector<std::string>& arguments, Output& err)
{
    return runUpdateEntry(arguments, "meterly_check_for_updates", err);
}

int runInstallUpdate(const std::vector<std::string>& arguments, Output& err)
{
    return runUpdateEntry(arguments, "meterly_install_update", err);
}

} // namespace meterly

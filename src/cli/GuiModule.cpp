#include "cli/GuiModule.h"

#include "core/Version.h"
#include "core/update/UpdateConfiguration.h"
#include "platform/HostPaths.h"
#include "platform/SharedLibrary.h"

#include <nlohmann/json.hpp>

#include <type_traits>

namespace meterly {

void* GuiModule::symbolIn(const std::filesystem::path& module, const char* what, const char* name, Output& err)
{
    const Result<SharedLibrary, std::string> library = SharedLibrary::load(module);
    if (!library) {
        err << "meterly: cannot load the " << what << " " << module.string() << ": " << library.error() << "\n";
        return nullptr;
    }
    void* entry = library->symbol(name);
    if (!entry)
        err << "meterly: the " << what << " " << module.string() << " has no " << name
            << " (it is not this Meterly's)\n";
    return entry;
}

namespace {

// Copies of the arguments as the C array Qt takes.
struct ArgumentVector {
    // Pointers are taken only once copies is complete, because growing that vector could move the
    // strings. A copied ArgumentVector would still point into the first one's strings, so build it
    // in place and keep it alive during the call.
    explicit ArgumentVector(const std::vector<std::string>& arguments)
        : copies(arguments)
    {
        for (auto& argument : copies)
            pointers.push_back(argument.data());
        // A C argument array ends with a null pointer that the count leaves out: two arguments
        // give a count of 2 and three pointers.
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
    auto render = GuiModule::entryPoint<decltype(&meterly_render_previews_v1)>(
        executable, METERLY_ENTRY_NAME(meterly_render_previews_v1), err);
    if (!render)
        return 1;
    // The overload with an error code does not throw.
    std::error_code ignored;
    // An empty path is the current folder, as for any other relative path.
    const std::string target = std::filesystem::absolute(directory.empty() ? "." : directory, ignored).string();
    ArgumentVector argv(arguments);
    // The temporary path lives until render returns, so its c_str() is valid for the whole call
    // but not after it.
    return render(target.c_str(), Installation::resourcesOf(executable).c_str(), argv.count(), argv.pointers.data());
}

int runApplication(
    const std::vector<std::string>& arguments, Output& err, const std::function<const char*(const char*)>& environment)
{
    const auto isSet = [&](const char* name) {
        const char* value = environment(name);
        return value && *value;
    };
    // A platform named by the variable or by -platform may need no display, as with
    // QT_QPA_PLATFORM=offscreen, so the session check is then skipped.
    bool platformChosen = isSet("QT_QPA_PLATFORM");
    for (const std::string& argument : arguments)
        platformChosen = platformChosen || argument == "-platform";
    // Checked before Qt is started, because Qt ends the process itself when no platform plugin can
    // reach a display, and this line is plainer.
    if (!platformChosen && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
        err << "meterly: no graphical session: DISPLAY and WAYLAND_DISPLAY are unset\n";
        return 1;
    }
    const std::filesystem::path executable = HostPaths::executablePath(arguments.empty() ? "" : arguments[0]);
    auto run = GuiModule::entryPoint<decltype(&meterly_run_application_v1)>(
        executable, METERLY_ENTRY_NAME(meterly_run_application_v1), err);
    if (!run)
        return 1;
    ArgumentVector argv(arguments);
    return run(Installation::resourcesOf(executable).c_str(), executable.c_str(), argv.count(), argv.pointers.data());
}

int runCheckUpdaterConfiguration(const std::vector<std::string>& arguments, Output& out, Output& err)
{
    constexpr const char* kName = "Meterly Updater";
    const std::filesystem::path executable = HostPaths::executablePath(arguments.empty() ? "" : arguments[0]);
    const std::filesystem::path resources = Installation::resourcesOf(executable);
    const auto dictionary = UpdateConfiguration::readInformationDictionary(resources / "Info.json");
    // The configuration is read and validated first, so a fault in it is reported without loading
    // the updater.
    if (!dictionary) {
        err << kName << " configuration invalid: " << dictionary.error() << "\n";
        return 1;
    }
    const auto configuration = UpdateConfiguration::validate(*dictionary);
    if (!configuration) {
        err << kName << " configuration invalid: " << UpdateConfiguration::description(configuration.error()) << "\n";
        return 1;
    }
    // Written before the updater starts, so the feed is known even when the startup fails.
    out << "Update feed: " << configuration->feedURL << "\n";
    auto start = GuiModule::updateEntryPoint<decltype(&meterly_start_updater_v1)>(
        executable, METERLY_ENTRY_NAME(meterly_start_updater_v1), err);
    if (!start)
        return 1;
    // Zeroed so that it reads as an empty string if the module fails without giving a reason; the
    // size goes along to bound what is written.
    char reason[1024] = {};
    if (start(resources.c_str(), reason, static_cast<int>(sizeof reason)) != 0) {
        err << kName << " configuration invalid: " << reason << "\n";
        return 1;
    }
    out << kName << " configuration and startup: valid\n";
    return 0;
}

namespace {

// `meterly_check_for_updates_v1` and `meterly_install_update_v1`, which share a type.
int runUpdateEntry(const std::vector<std::string>& arguments, const char* symbol, Output& err)
{
    // Both symbols are called through the one type below. If their signatures ever drift apart the
    // build stops here, where a call through the wrong type would be undefined behaviour.
    static_assert(std::is_same_v<decltype(&meterly_check_for_updates_v1), decltype(&meterly_install_update_v1)>);
    const std::filesystem::path executable = HostPaths::executablePath(arguments.empty() ? "" : arguments[0]);
    auto entry = GuiModule::updateEntryPoint<decltype(&meterly_check_for_updates_v1)>(executable, symbol, err);
    if (!entry)
        return 1;
    // Both strings are temporaries that end with this statement, so the entry point may use the
    // pointers only during the call.
    return entry(Installation::resourcesOf(executable).c_str(), std::string(meterlyVersion()).c_str());
}

} // namespace

int runCheckForUpdates(const std::vector<std::string>& arguments, Output& err)
{
    return runUpdateEntry(arguments, METERLY_ENTRY_NAME(meterly_check_for_updates_v1), err);
}

int runInstallUpdate(const std::vector<std::string>& arguments, Output& err)
{
    return runUpdateEntry(arguments, METERLY_ENTRY_NAME(meterly_install_update_v1), err);
}

} // namespace meterly

#include "cli/Entry.h"

#include "cli/AccountsMode.h"
#include "cli/DesktopModes.h"
#include "cli/Dispatch.h"
#include "cli/DoctorMode.h"
#include "cli/GuiModule.h"
#include "cli/HistoryMode.h"
#include "cli/PreferencesMode.h"
#include "cli/StatusBarMode.h"
#include "cli/StatusLineBridge.h"
#include "cli/StatusMode.h"
#include "cli/StoreModes.h"
#include "cli/UsageProbeMode.h"
#include "core/Version.h"
#include "core/reader/BuiltInReaders.h"
#include "core/update/Installation.h"
#include "platform/HostPaths.h"

#include <unistd.h>

#include <cstdlib>

namespace meterly {

int runEntry(const std::vector<std::string>& arguments, int input, Output& out, Output& err)
{
    const Invocation invocation = chooseMode(arguments);
    if (!invocation.optionError.empty()) {
        err << invocation.optionError << "\n";
        return 1;
    }
    switch (invocation.mode) {
    case Mode::claudeStatusLine: {
        const char* folder = std::getenv("CLAUDE_CONFIG_DIR");
        return runClaudeStatusLine(input, out, err, HostPaths::current(), &currentInstant, folder ? folder : "");
    }
    case Mode::claudeUsageProbe: return runClaudeUsageProbe(out, err, HostPaths::current());
    case Mode::checkConnections:
        return runCheckConnections(out, HostPaths::current(), &currentInstant, builtInReaders());
    case Mode::connectClaude:
        return runConnectClaude(out, err, HostPaths::current(),
            Installation::stablePathOf(HostPaths::executablePath(arguments.at(0))).string(), currentInstant(),
            invocation.account);
    case Mode::disconnectClaude:
        return runDisconnectClaude(out, err, HostPaths::current(),
            Installation::stablePathOf(HostPaths::executablePath(arguments.at(0))).string(), currentInstant(),
            invocation.account);
    case Mode::renderPreviews: return runRenderPreviews(invocation.previewsDirectory, arguments, err);
    case Mode::application: return runApplication(arguments, err, [](const char* name) { return std::getenv(name); });
    case Mode::checkUpdaterConfiguration: return runCheckUpdaterConfiguration(arguments, out, err);
    case Mode::checkForUpdates: return runCheckForUpdates(arguments, err);
    case Mode::installUpdate: return runInstallUpdate(arguments, err);
    case Mode::version: out << "Meterly " << meterlyVersion() << "\n"; return 0;
    case Mode::autostart:
        return runAutostart(invocation.autostartValue, out, err, HostPaths::current(),
            Installation::stablePathOf(HostPaths::executablePath(arguments.at(0))));
    case Mode::history:
        return runHistory({invocation.since, invocation.provider, invocation.account, invocation.format}, out, err,
            HostPaths::current(), currentInstant());
    case Mode::statusBar:
        return runStatusBar(invocation.format, invocation.interval, out, err, STDOUT_FILENO, HostPaths::current(),
            Installation::stablePathOf(HostPaths::executablePath(arguments.at(0))).string());
    case Mode::doctor:
        return runDoctor(invocation.format, invocation.probe, arguments.at(0), out, err, HostPaths::current());
    case Mode::status: {
        StatusOptions options;
        options.format = invocation.format;
        options.context.executablePath
            = Installation::stablePathOf(HostPaths::executablePath(arguments.at(0))).string();
        options.readers = builtInReaders();
        return runStatus(options, out, err);
    }
    case Mode::preferences:
        return runPreferences(invocation.operands, invocation.format, out, err, HostPaths::current(),
            [](const char* name) { return std::getenv(name); });
    case Mode::accounts: {
        AccountsRequest request;
        request.operands = invocation.operands;
        request.label = invocation.label;
        request.read.format = invocation.format;
        request.read.context.executablePath
            = Installation::stablePathOf(HostPaths::executablePath(arguments.at(0))).string();
        request.read.readers = builtInReaders();
        return runAccounts(request, out, err);
    }
    case Mode::help: return runHelp(out);
    }
    return 1;
}

} // namespace meterly

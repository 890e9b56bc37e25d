#pragma once

#include "core/model/Source.h"
#include "core/model/UsageState.h"
#include "core/time/Instant.h"
#include "core/time/TimeZone.h"
#include "platform/ChildProcess.h"
#include "platform/HostPaths.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meterly {

// What a refresh asks of a source.
struct ReadRequest {
    Instant now{};
    // The popover opened: read what may be read more often when someone looks.
    bool force = false;
    // The user's own Refresh: read whatever the throttles say.
    bool asked = false;
};

// What a reader needs of the world, passed in so that tests can choose it.
struct ReaderContext {
    HostPaths paths = HostPaths::current();
    std::string executablePath;
    std::function<Instant()> clock = &currentInstant;
    std::function<TimeZone()> timeZone = &TimeZone::current;
};

// One source's reading, planned on the store's thread at each refresh.
class SourceReader {
public:
    // The blocking part of a read: runs on a worker and returns what then
    // runs on the store's thread, which gives the state to show.
    using Finish = std::function<UsageState()>;
    using Job = std::function<Finish()>;

    struct Plan {
        // A state to show at once, before any job ends.
        std::optional<UsageState> state;
        // The blocking read, if one is due.
        Job job;
    };

    virtual ~SourceReader() = default;
    virtual Plan plan(const ReadRequest& request) = 0;
};

// A provider's way of reading: one per row of the table that is read, each in
// its provider's own folder, listed once in builtInReaders.
class ProviderReader {
public:
    virtual ~ProviderReader() = default;
    virtual Provider provider() const = 0;
    // Whether its tool (or application) is on this machine.
    virtual bool detect(const HostPaths& paths) const = 0;
    // The reader of one account, owned by the store for as long as the
    // account is shown.
    virtual std::unique_ptr<SourceReader> open(const Account& account, const ReaderContext& context) const = 0;
    // Its line in `--check-connections`: by default a read of the default
    // account, its summary and which of its windows it had. Blocking.
    virtual std::string connectionLine(const ReaderContext& context) const;
    // Who an account is where its tool's own files say so, without a read and
    // without a token (an email); empty by default.
    virtual std::string whoInFiles(const Account&, const HostPaths&) const { return {}; }
    // Whether `--doctor` lists its tool also when the tool is not there.
    virtual bool doctorListsMissingTool() const { return false; }
    // Its part of `--doctor`: adds its own members to the report. Blocking.
    virtual void addDoctorReport(nlohmann::json& report, const ReaderContext& context) const;
    // The lines of that part in the text form: a mark (good, bad, none) and a text.
    struct DoctorLine {
        std::optional<bool> good;
        std::string text;
    };
    virtual void addDoctorLines(const nlohmann::json& report, std::vector<DoctorLine>& lines) const;
};

using Readers = std::vector<std::shared_ptr<const ProviderReader>>;

// Whether an application bundle of that name is installed where the
// desktop apps of the platform the names come from put them (under the root,
// or in the home's Applications folder).
bool applicationInstalled(const HostPaths& paths, std::string_view name);

// What an account's tool is run with: its folder in the tool's own variable
// (CODEX_HOME=…); nothing for the default account, whose tool finds its
// default folder as it always does.
ChildProcess::Variables accountVariables(Provider provider, const Account& account);

// A source whose every read is one blocking call.
std::unique_ptr<SourceReader> blockingSource(std::function<UsageState()> read);

// The reader of `provider` among `readers`, if any.
const ProviderReader* readerFor(const Readers& readers, Provider provider);

// One source's state now, the whole plan run on this thread: for the
// command-line modes that read once.
UsageState readOnce(const ProviderReader& reader, const Account& account, const ReaderContext& context);

} // namespace meterly

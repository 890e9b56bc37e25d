#pragma once

#include "cli/Output.h"
#include "core/reader/ProviderReader.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace meterly {

// `--status [--format text|json]`: every source's state once, read as the
// tray would read it now, then the exit. A source still reading when the
// longest of the tray's reads would have given up is said to have timed out.
// Status 0 unless the format is unknown.
struct StatusOptions {
    std::optional<std::string> format;
    ReaderContext context;
    Readers readers;
    std::chrono::milliseconds patience{35'000};
};
int runStatus(const StatusOptions& options, Output& out, Output& err);

// Reads every source once as `--status` does and hands the store to `use`,
// the reads still running at the end left with their children ended.
// The settings file's problems go to `err`, a line each.
class FuelStore;
void readEverySource(const StatusOptions& options, Output& err, const std::function<void(const FuelStore&)>& use);

} // namespace meterly

#pragma once

#include "cli/Output.h"
#include "cli/StatusMode.h"

#include <optional>
#include <string>
#include <vector>

namespace meterly {

// `--accounts`: every account with its provider, label, folder, who it is and
// its state (text, or `--format json`); `--accounts add PROVIDER FOLDER
// [--label L]` checks the folder and adds it to the settings file;
// `--accounts remove PROVIDER LABEL|FOLDER` takes it out again (the folder
// itself is never touched). Status 1, with one line, for anything refused.
struct AccountsRequest {
    std::vector<std::string> operands;
    std::optional<std::string> label;
    StatusOptions read;
};
int runAccounts(const AccountsRequest& request, Output& out, Output& err);

} // namespace meterly

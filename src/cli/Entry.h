#pragma once

#include "cli/Output.h"
#include <string>
#include <vector>

namespace meterly {

// Runs the one mode the arguments choose and returns the exit status.
int runEntry(const std::vector<std::string>& arguments, int input, Output& out, Output& err);

} // namespace meterly

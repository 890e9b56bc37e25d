#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace meterly {

// Runs the one mode the arguments choose and returns the exit status.
int runEntry(const std::vector<std::string>& arguments, int input, std::ostream& out, std::ostream& err);

} // namespace meterly

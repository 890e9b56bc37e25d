#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace meterly::test {

struct ProcessResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs a program to completion with `input` on its standard input and the
// given variables set on top of (or, with an empty value, removed from) this
// process's environment.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
    const std::map<std::string, std::string>& environment = {});

// The meterly executable under test (METERLY_BIN, set by the test registration).
std::filesystem::path meterlyBinary();
std::filesystem::path fixture(const std::string& name);

} // namespace meterly::test

#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace meterly::test {

// A built fake program (tests/fakes), by target name.
std::filesystem::path fakeProgram(const std::string& name);

// Writes an executable script at `path` that runs `program` with `arguments`
// followed by whatever it is called with. Parent folders are created.
void writeLauncher(
    const std::filesystem::path& path, const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Descriptors open in this process, and child processes not yet reaped.
std::vector<int> openDescriptors();
int zombieChildren();

} // namespace meterly::test

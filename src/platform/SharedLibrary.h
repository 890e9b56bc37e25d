#pragma once

#include "platform/Result.h"

#include <filesystem>
#include <string>

namespace meterly {

// A shared library loaded at run time (`dlopen`, every symbol resolved at
// once, none shared with later loads). It stays loaded until the process
// ends: Qt keeps state in the modules that load it.
class SharedLibrary {
public:
    // The library at `file`, or the loader's own words why not.
    static Result<SharedLibrary, std::string> load(const std::filesystem::path& file);

    // The function `name` as a pointer of the type it is declared with
    // (`decltype(&entry)`); null when the library has no such symbol.
    template <typename Pointer> Pointer function(const char* name) const
    {
        return reinterpret_cast<Pointer>(symbol(name));
    }
    void* symbol(const char* name) const;
    const std::filesystem::path& file() const { return m_file; }

private:
    SharedLibrary(void* handle, std::filesystem::path file)
        : m_handle(handle)
        , m_file(std::move(file))
    {
    }
    void* m_handle;
    std::filesystem::path m_file;
};

} // namespace meterly

/*
 * Opens libraries with dlopen and looks symbols up through the handle kept in the object.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace meterly {

std::optional<SharedLibrary> SharedLibrary::load(const std::filesystem::path& file, std::string& error)
{
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message once read, so it is called a single time and the pointer
        // kept.
        const char* why = ::dlerror();
        error = why ? why : "unknown reason";
        return std::nullopt;
    }
    return SharedLibrary(handle, file);
}

void* SharedLibrary::symbol(const char* name) const
{
    return ::dlsym(m_handle, name);
}

} // namespace meterly

#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace meterly {

Result<SharedLibrary, std::string> SharedLibrary::load(const std::filesystem::path& file)
{
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return failed(std::string(why ? why : "unknown reason"));
    }
    return SharedLibrary(handle, file);
}

void* SharedLibrary::symbol(const char* name) const
{
    return ::dlsym(m_handle, name);
}

} // namespace meterly

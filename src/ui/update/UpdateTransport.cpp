#include "ui/update/UpdateTransport.h"

#include <dlfcn.h>

#include <mutex>

namespace meterly {

std::filesystem::path UpdateTransport::moduleFileOf(const std::filesystem::path& executable)
{
    return executable.parent_path().parent_path() / "lib/meterly/libmeterly-update.so";
}

Result<std::unique_ptr<UpdateTransport>, QString> UpdateTransport::load(const std::filesystem::path& moduleFile)
{
    // Loaded once and never closed: Qt Network keeps state in it.
    static std::mutex lock;
    const std::lock_guard<std::mutex> held(lock);
    void* handle = ::dlopen(moduleFile.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return failed(
            QStringLiteral("The update module %1 cannot be loaded: %2")
                .arg(QString::fromStdString(moduleFile.string()), QString::fromUtf8(why ? why : "unknown reason")));
    }
    auto make = reinterpret_cast<MeterlyMakeUpdateTransport>(::dlsym(handle, METERLY_UPDATE_TRANSPORT_ENTRY));
    if (!make)
        return failed(QStringLiteral("The update module %1 is not this Meterly's.")
                          .arg(QString::fromStdString(moduleFile.string())));
    char reason[512] = {};
    UpdateTransport* transport = make(reason, static_cast<int>(sizeof reason));
    if (!transport)
        return failed(QString::fromUtf8(reason));
    return std::unique_ptr<UpdateTransport>(transport);
}

} // namespace meterly

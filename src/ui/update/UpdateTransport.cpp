#include "ui/update/UpdateTransport.h"

#include "core/modules/UpdateModuleEntries.h"
#include "platform/SharedLibrary.h"

#include <mutex>

namespace meterly {

Result<std::unique_ptr<UpdateTransport>, QString> UpdateTransport::load(const std::filesystem::path& moduleFile)
{
    // Loaded once and never closed: Qt Network keeps state in it.
    static std::mutex lock;
    const std::lock_guard<std::mutex> held(lock);
    const Result<SharedLibrary, std::string> module = SharedLibrary::load(moduleFile);
    if (!module)
        return failed(QStringLiteral("The update module %1 cannot be loaded: %2")
                          .arg(QString::fromStdString(moduleFile.string()), QString::fromStdString(module.error())));
    auto make = module->function<decltype(&meterly_make_update_transport_v1)>(
        METERLY_ENTRY_NAME(meterly_make_update_transport_v1));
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

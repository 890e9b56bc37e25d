#include "core/model/Source.h"

namespace meterly {

std::string accountName(const Account& account)
{
    if (!account.label.empty())
        return account.label;
    if (account.isDefault())
        return {};
    if (!account.who.empty())
        return account.who;
    return account.folder.filename().string();
}

std::string sourceName(const Source& source)
{
    std::string name(displayName(source.provider));
    const std::string account = accountName(source.account);
    return account.empty() ? name : name + " " + account;
}

std::string sourceTitle(const Source& source)
{
    std::string name(displayName(source.provider));
    const std::string account = accountName(source.account);
    return account.empty() ? name : name + " (" + account + ")";
}

} // namespace meterly

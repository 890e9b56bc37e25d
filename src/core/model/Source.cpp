/*
 * Builds the name that tells the accounts of one provider apart.
 */
#include "core/model/Source.h"

namespace meterly {

std::string sourceName(const Source& source)
{
    std::string name(displayName(source.provider));
    if (source.isDefault())
        return name;
    // Without a label, a folder /home/me/work gives "work".
    const std::string label
        = source.account.label.empty() ? source.account.folder.filename().string() : source.account.label;
    return name + " " + label;
}

} // namespace meterly

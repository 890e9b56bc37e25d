#pragma once

#include "core/model/Provider.h"

#include <compare>
#include <filesystem>
#include <string>

namespace meterly {

// One account of a provider: the folder its tool keeps it in (named by the
// tool's own variable, CODEX_HOME and the like) and the name the user gave it.
// The default account is the tool's default folder: an empty folder and label.
struct Account {
    std::string label;
    std::filesystem::path folder;

    bool isDefault() const { return folder.empty(); }
    friend auto operator<=>(const Account&, const Account&) = default;
};

// What has a gauge: a provider and one of its accounts. Sources sort by
// provider (the table's order), the default account first.
struct Source {
    Provider provider;
    Account account;

    // A provider alone stands for its default account.
    Source(Provider of, Account in = {}) // NOLINT: implicit on purpose
        : provider(of)
        , account(std::move(in))
    {
    }
    static Source of(Provider provider) { return Source(provider); }
    bool isDefault() const { return account.isDefault(); }
    friend auto operator<=>(const Source&, const Source&) = default;
};

// "ChatGPT" for a default account, "ChatGPT work" for another.
std::string sourceName(const Source& source);

} // namespace meterly

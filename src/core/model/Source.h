#pragma once

#include "core/model/Provider.h"

#include <compare>
#include <filesystem>
#include <string>
#include <tuple>

namespace meterly {

// One account of a provider: the folder its tool keeps it in (named by the
// tool's own variable, CODEX_HOME and the like) and the name the user gave it.
// The default account is the tool's default folder, kept as an empty folder
// (its tool is run without the variable); it has a label only when the user
// gave it one.
struct Account {
    std::string label;
    std::filesystem::path folder;
    // Who it is, once a read has said (an email or login); names an account
    // without a label. Not part of what the account is: accounts compare by
    // label and folder.
    std::string who = {};

    bool isDefault() const { return folder.empty(); }
    friend auto operator<=>(const Account& a, const Account& b)
    {
        return std::tie(a.label, a.folder) <=> std::tie(b.label, b.folder);
    }
    friend bool operator==(const Account& a, const Account& b) { return a.label == b.label && a.folder == b.folder; }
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

// The account's own name: its label, else who it is, else its folder's name;
// empty for a default account without a label.
std::string accountName(const Account& account);
// "ChatGPT" for a default account, "ChatGPT work" for another.
std::string sourceName(const Source& source);
// "ChatGPT (work)": the same where the name is followed by more words.
std::string sourceTitle(const Source& source);

} // namespace meterly

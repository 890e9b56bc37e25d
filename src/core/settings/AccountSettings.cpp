#include "core/settings/AccountSettings.h"

#include "core/claude/ClaudeStatusLineSetup.h"
#include "core/model/Text.h"
#include "core/settings/SettingsFile.h"
#include "platform/FileIO.h"
#include "platform/Posix.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>

namespace meterly {
namespace {

using json = nlohmann::json;

constexpr std::size_t kLabelLimit = 40; // characters
constexpr const char* kName = "settings.json";

std::string capitalized(std::string text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

std::string inQuotes(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// An account's folder as written: absolute, or under the home with "~/".
Result<std::filesystem::path, std::string> folderPath(const HostPaths& paths, std::string_view written)
{
    std::filesystem::path folder;
    if (written == "~" || written.substr(0, 2) == "~/")
        folder = paths.home / std::string(written.substr(std::min<std::size_t>(2, written.size())));
    else
        folder = std::string(written);
    if (!folder.is_absolute())
        return failed("the folder " + inQuotes(written) + " is not an absolute path");
    folder = folder.lexically_normal();
    if (folder.has_parent_path() && folder.filename().empty())
        folder = folder.parent_path();
    return folder;
}

// Why `folder` cannot be an account's, if it cannot: it must be there, be a
// folder, and be the user's (a link is followed and its target checked).
std::optional<std::string> folderProblem(const std::filesystem::path& folder)
{
    struct stat found { };
    if (::stat(folder.c_str(), &found) != 0)
        return "the folder " + folder.string() + " is not there";
    if (!S_ISDIR(found.st_mode))
        return folder.string() + " is not a folder";
    if (found.st_uid != posix::currentUser())
        return "the folder " + folder.string() + " belongs to another user";
    if (found.st_mode & S_IWOTH)
        return "the folder " + folder.string() + " can be changed by any user";
    return std::nullopt;
}

std::filesystem::path defaultFolder(const HostPaths& paths, Provider provider)
{
    return paths.home / toolOf(provider).defaultFolder;
}

bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return a == b || FileIO::sameFile(a, b);
}

std::optional<Provider> readProvider(std::string_view option)
{
    std::optional<Provider> provider = providerFromOption(option);
    if (provider && !readsLive(*provider))
        return std::nullopt;
    return provider;
}

std::optional<std::string> labelProblem(const std::string& label)
{
    if (!Text::isValidUtf8(label) || Text::plainLine(label, kLabelLimit) != label)
        return "the label " + inQuotes(Text::plainLine(label, kLabelLimit))
            + " must be one line of plain text of at most " + std::to_string(kLabelLimit) + " characters";
    return std::nullopt;
}

} // namespace

std::filesystem::path AccountSettings::location(const HostPaths& paths)
{
    return SettingsFile::location(paths);
}

AccountSettings AccountSettings::load(const HostPaths& paths)
{
    auto document = SettingsFile::read(paths);
    if (!document) {
        AccountSettings settings;
        settings.problems.push_back(document.error());
        return settings;
    }
    return fromDocument(paths, *document);
}

AccountSettings AccountSettings::fromDocument(const HostPaths& paths, const nlohmann::json& document)
{
    AccountSettings settings;
    auto problem
        = [&settings](const std::string& text) { settings.problems.push_back(std::string(kName) + ": " + text); };

    if (auto hidden = document.find("hideDefault"); hidden != document.end()) {
        if (!hidden->is_array())
            problem("\"hideDefault\" is not a list of providers");
        else
            for (const json& name : *hidden) {
                std::optional<Provider> provider
                    = name.is_string() ? readProvider(name.get<std::string>()) : std::nullopt;
                if (!provider)
                    problem("\"hideDefault\" names no provider of " + readProviderOptions("or") + ": " + name.dump());
                else if (std::find(settings.hiddenDefaults.begin(), settings.hiddenDefaults.end(), *provider)
                    == settings.hiddenDefaults.end())
                    settings.hiddenDefaults.push_back(*provider);
            }
    }

    auto accounts = document.find("accounts");
    if (accounts == document.end())
        return settings;
    if (!accounts->is_array()) {
        problem("\"accounts\" is not a list");
        return settings;
    }
    std::vector<std::pair<Source, std::filesystem::path>> kept; // with each one's folder
    for (std::size_t i = 0; i < accounts->size(); ++i) {
        const json& entry = (*accounts)[i];
        const std::string which = "account " + std::to_string(i + 1) + ": ";
        if (!entry.is_object()) {
            problem(which + "not an object");
            continue;
        }
        auto member = [&entry](const char* name) -> const json* {
            auto found = entry.find(name);
            return found == entry.end() ? nullptr : &*found;
        };
        const json* providerName = member("provider");
        std::optional<Provider> provider
            = providerName && providerName->is_string() ? readProvider(providerName->get<std::string>()) : std::nullopt;
        if (!provider) {
            problem(which + "\"provider\" is none of " + readProviderOptions("or"));
            continue;
        }
        const json* written = member("folder");
        if (!written || !written->is_string()) {
            problem(which + "\"folder\" is missing");
            continue;
        }
        auto folder = folderPath(paths, written->get<std::string>());
        if (!folder) {
            problem(which + folder.error());
            continue;
        }
        const json* labelValue = member("label");
        if (labelValue && !labelValue->is_null() && !labelValue->is_string()) {
            problem(which + "\"label\" is not text");
            continue;
        }
        const std::string label = labelValue && labelValue->is_string() ? labelValue->get<std::string>() : "";
        if (auto bad = labelProblem(label)) {
            problem(which + *bad);
            continue;
        }
        const bool isDefault = sameFolder(*folder, defaultFolder(paths, *provider));
        if (!isDefault) {
            if (auto bad = folderProblem(*folder)) {
                problem(which + *bad);
                continue;
            }
        }
        const auto clash = std::find_if(kept.begin(), kept.end(), [&](const auto& other) {
            return other.first.provider == *provider
                && (sameFolder(other.second, *folder) || (!label.empty() && other.first.account.label == label));
        });
        if (clash != kept.end()) {
            problem(which
                + (sameFolder(clash->second, *folder) ? "the folder " + folder->string() + " is listed already"
                                                      : "the label " + inQuotes(label) + " is given already")
                + "; left out");
            continue;
        }
        if (isDefault && label.empty())
            continue; // the default account as it always is
        kept.emplace_back(Source(*provider, Account{label, isDefault ? std::filesystem::path() : *folder}), *folder);
    }
    for (auto& [source, folder] : kept)
        settings.accounts.push_back(std::move(source));
    return settings;
}

std::vector<Source> AccountSettings::sourcesOf(Provider provider) const
{
    std::vector<Source> sources;
    if (std::find(hiddenDefaults.begin(), hiddenDefaults.end(), provider) == hiddenDefaults.end()) {
        auto labelled = std::find_if(accounts.begin(), accounts.end(),
            [provider](const Source& source) { return source.provider == provider && source.isDefault(); });
        sources.push_back(labelled != accounts.end() ? *labelled : Source(provider));
    }
    for (const Source& source : accounts) {
        if (source.provider == provider && !source.isDefault())
            sources.push_back(source);
    }
    return sources;
}

std::optional<Source> AccountSettings::find(const HostPaths& paths, Provider provider, const std::string& which) const
{
    const std::filesystem::path folder = folderPath(paths, which).value_or(std::filesystem::path());
    for (const Source& source : sourcesOf(provider)) {
        if ((!which.empty() && source.account.label == which)
            || (!folder.empty() && sameFolder(folderOf(paths, source), folder)))
            return source;
    }
    return std::nullopt;
}

std::filesystem::path AccountSettings::folderOf(const HostPaths& paths, const Source& source)
{
    return source.isDefault() ? defaultFolder(paths, source.provider) : source.account.folder;
}

std::optional<std::string> AccountSettings::missingToolFiles(Provider provider, const std::filesystem::path& folder)
{
    const Tool& tool = toolOf(provider);
    for (const std::string& file : tool.accountFiles) {
        if (FileIO::exists(folder / file))
            return std::nullopt;
    }
    std::string names;
    for (std::size_t i = 0; i < tool.accountFiles.size(); ++i)
        names += (i ? " or " : "") + tool.accountFiles[i];
    return folder.string() + " holds no " + tool.name + " files yet (" + names + "): sign in first with "
        + tool.accountVariable + "=" + shellQuote(folder.string()) + " " + tool.command + tool.signIn;
}

Result<Source, std::string> AccountSettings::add(
    const HostPaths& paths, Provider provider, const std::string& written, const std::string& label)
{
    if (!readsLive(provider))
        return failed(std::string(displayName(provider)) + " has no accounts to add");
    auto folder = folderPath(paths, written);
    if (!folder)
        return failed(capitalized(folder.error()));
    if (auto bad = labelProblem(label))
        return failed(capitalized(*bad));
    const bool isDefault = sameFolder(*folder, defaultFolder(paths, provider));
    if (isDefault && label.empty())
        return failed(folder->string() + " is " + std::string(displayName(provider))
            + "'s default account, shown already; give a label to name it");
    if (auto bad = folderProblem(*folder))
        return failed(capitalized(*bad));
    if (auto missing = missingToolFiles(provider, *folder))
        return failed(*missing);

    auto document = SettingsFile::read(paths);
    if (!document)
        return failed(document.error() + "; nothing changed");
    json& accounts = (*document)["accounts"];
    if (accounts.is_null())
        accounts = json::array();
    if (!accounts.is_array())
        return failed(std::string(kName) + ": \"accounts\" is not a list; nothing changed");
    // Against what the file lists, read or not: a second entry for one folder
    // or label would leave one of them out at every start.
    for (const json& entry : accounts) {
        if (!entry.is_object() || entry.value("provider", json()) != json(info(provider).option))
            continue;
        const json other = entry.value("folder", json());
        if (other.is_string()) {
            auto otherFolder = folderPath(paths, other.get<std::string>());
            if (otherFolder && sameFolder(*otherFolder, *folder))
                return failed(folder->string() + " is listed already");
        }
        if (!label.empty() && entry.value("label", json()) == json(label))
            return failed("The label " + inQuotes(label) + " is given already to " + other.dump());
    }
    json added = {{"provider", info(provider).option}, {"folder", folder->string()}};
    if (!label.empty())
        added["label"] = label;
    accounts.push_back(std::move(added));
    if (auto unwritten = SettingsFile::write(paths, *document))
        return failed(*unwritten);
    return Source(provider, Account{label, isDefault ? std::filesystem::path() : *folder});
}

Result<Source, std::string> AccountSettings::remove(const HostPaths& paths, Provider provider, const std::string& which)
{
    auto document = SettingsFile::read(paths);
    if (!document)
        return failed(document.error() + "; nothing changed");
    auto accounts = document->find("accounts");
    const std::optional<std::filesystem::path> folder = folderPath(paths, which).value_or(std::filesystem::path());
    if (accounts != document->end() && accounts->is_array()) {
        for (auto entry = accounts->begin(); entry != accounts->end(); ++entry) {
            if (!entry->is_object() || entry->value("provider", json()) != json(info(provider).option))
                continue;
            const json label = entry->value("label", json());
            const json written = entry->value("folder", json());
            std::optional<std::filesystem::path> entryFolder;
            if (written.is_string())
                entryFolder = folderPath(paths, written.get<std::string>()).value_or(std::filesystem::path());
            const bool byLabel = label.is_string() && label.get<std::string>() == which && !which.empty();
            const bool byFolder
                = entryFolder && !entryFolder->empty() && !folder->empty() && sameFolder(*entryFolder, *folder);
            if (!byLabel && !byFolder)
                continue;
            const bool isDefault = entryFolder && sameFolder(*entryFolder, defaultFolder(paths, provider));
            Source removed(provider,
                Account{label.is_string() ? label.get<std::string>() : "",
                    isDefault || !entryFolder ? std::filesystem::path() : *entryFolder});
            accounts->erase(entry);
            if (auto unwritten = SettingsFile::write(paths, *document))
                return failed(*unwritten);
            return removed;
        }
    }
    if (!folder->empty() && sameFolder(*folder, defaultFolder(paths, provider)))
        return failed(folder->string() + " is " + std::string(displayName(provider))
            + "'s default account; hide it with \"hideDefault\" in " + location(paths).string());
    return failed("No " + std::string(info(provider).option) + " account has the label or folder " + inQuotes(which));
}

} // namespace meterly

#include "core/settings/SettingsFile.h"

#include "core/model/JsonRules.h"
#include "platform/FileIO.h"
#include "platform/Posix.h"

#include <sys/stat.h>

#include <algorithm>

namespace meterly::SettingsFile {
namespace {

using json = nlohmann::json;

constexpr std::uintmax_t kFileLimit = 1'048'576;
constexpr const char* kName = "settings.json";

// Whether the text nests arrays and objects deeper than a parser's stack
// should go (strings skipped).
bool nestedTooDeeply(std::string_view text)
{
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > JsonRules::kMaxDepth)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

} // namespace

std::filesystem::path location(const HostPaths& paths)
{
    return paths.settingsDirectory() / kName;
}

// The file as a JSON object, or the one line saying why not.
Result<json, std::string> read(const HostPaths& paths)
{
    const std::filesystem::path path = location(paths);
    auto bytes = FileIO::readFile(path, kFileLimit);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory)
            return json::object();
        return failed(std::string(kName) + ": cannot be read: " + bytes.error().message());
    }
    struct stat found { };
    if (::stat(path.c_str(), &found) != 0)
        return failed(std::string(kName) + ": cannot be read: " + posix::lastError().message());
    if (found.st_uid != posix::currentUser())
        return failed(std::string(kName) + ": not read: it belongs to another user");
    if (found.st_mode & (S_IWGRP | S_IWOTH))
        return failed(std::string(kName) + ": not read: other users can change it");
    return parse(*bytes);
}

Result<json, std::string> parse(std::string_view bytes)
{
    if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return json::object();
    if (nestedTooDeeply(bytes))
        return failed(std::string(kName) + ": nested too deeply to be Meterly's settings");
    json document;
    try {
        document = json::parse(bytes);
    } catch (const json::parse_error& error) {
        // Where the text stops being JSON, as an editor counts it.
        const std::size_t at = std::min<std::size_t>(error.byte == 0 ? 0 : error.byte - 1, bytes.size());
        const std::string_view before = bytes.substr(0, at);
        const auto line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
        return failed(std::string(kName) + ": not valid JSON at line " + std::to_string(line) + ", column "
            + std::to_string(at - lineStart + 1));
    } catch (const json::out_of_range&) {
        // 1e999 and the like: a number no double holds.
        return failed(std::string(kName) + ": holds a number too large to read");
    }
    if (!document.is_object())
        return failed(std::string(kName) + ": not a JSON object");
    return document;
}

// Why the file could not be written, if it could not.
std::optional<std::string> write(const HostPaths& paths, const json& document)
{
    const std::filesystem::path path = location(paths);
    if (std::error_code error = FileIO::createDirectories(path.parent_path(), 0700, false))
        return std::string(kName) + ": cannot make " + path.parent_path().string() + ": " + error.message();
    // A settings file that is a link (a dotfile manager's) stays one.
    std::error_code resolveError;
    std::filesystem::path target = std::filesystem::weakly_canonical(path, resolveError);
    if (resolveError)
        target = path;
    if (std::error_code error = FileIO::writeAtomically(target, document.dump(2) + "\n", 0600, FileIO::Sync::durable))
        return std::string(kName) + ": cannot be written: " + error.message();
    return std::nullopt;
}

} // namespace meterly::SettingsFile

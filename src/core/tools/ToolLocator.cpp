/*
 * Finds the executable of a command-line tool and explains why one that was found would still not
 * start. The search walks one ordered folder list, taken from PATH, then the home folder, then the
 * system, and an override replaces that walk altogether. The ToolLocation it yields is the input
 * of the launch check, which reads a script's first line and looks for its interpreter on the PATH
 * a child process would get. Nothing is kept between calls, so each one sees the file system as it
 * is at that moment.
 */
#include "core/tools/ToolLocator.h"

#include "platform/ChildProcess.h"
#include "platform/FileIO.h"
#include "platform/Posix.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace meterly {
namespace {

namespace fs = std::filesystem;

// "v20.11.0" as numbers; names that are no version sort after every version.
std::optional<std::vector<unsigned long>> versionNumbers(std::string_view name)
{
    // One leading v is dropped, so "v20.11.0" and "20.11.0" both give {20, 11, 0}. A bare "v"
    // leaves nothing to read and ends as no version.
    if (!name.empty() && (name.front() == 'v' || name.front() == 'V'))
        name.remove_prefix(1);
    std::vector<unsigned long> numbers;
    while (!name.empty()) {
        unsigned long number = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
        // from_chars takes no sign or space for an unsigned number and reports an overflow as an
        // error, so such names count as no version instead of wrapping to a small number.
        if (error != std::errc() || end == name.data())
            return std::nullopt;
        numbers.push_back(number);
        name.remove_prefix(static_cast<std::size_t>(end - name.data()));
        if (name.empty())
            break;
        // Anything but a dot after a number refuses the whole name: "v20.11.0-rc" fails at the
        // hyphen.
        if (name.front() != '.')
            return std::nullopt;
        name.remove_prefix(1);
    }
    if (numbers.empty())
        return std::nullopt;
    return numbers;
}

// ~/.nvm/versions/node/<version>/bin, newest version first.
std::vector<fs::path> nvmFolders(const fs::path& home)
{
    std::vector<std::string> names;
    std::error_code error;
    // A missing nvm folder sets the error at once, so the loop never runs and the list is empty.
    // An error while advancing ends the loop and keeps the names read so far.
    for (fs::directory_iterator entry(home / ".nvm/versions/node", error), end; !error && entry != end;
         entry.increment(error))
        names.push_back(entry->path().filename().string());
    std::sort(names.begin(), names.end(),
        [](const std::string& a, const std::string& b) { return ToolLocator::newerNodeVersion(a, b); });
    std::vector<fs::path> folders;
    for (const std::string& name : names)
        folders.push_back(home / ".nvm/versions/node" / name / "bin");
    return folders;
}

// The first line of a script, when it starts with "#!".
std::optional<std::string> shebangOf(const fs::path& file)
{
    const FileDescriptor fd = posix::open(file, O_RDONLY);
    if (!fd.valid())
        return std::nullopt;
    const std::optional<std::string> start = FileIO::readBounded(fd.get(), 256);
    if (!start || start->rfind("#!", 0) != 0)
        return std::nullopt;
    const std::string_view text = std::string_view(*start).substr(2);
    // Without a newline find gives npos, and substr then keeps all of the text that was read.
    return std::string(text.substr(0, text.find('\n')));
}

// Splits at runs of white space and never yields an empty word, which lets launchProblem call
// front() on each part. The casts matter because isspace is undefined for negative char values.
std::vector<std::string> words(std::string_view text)
{
    std::vector<std::string> list;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        const std::size_t start = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        if (at > start)
            list.emplace_back(text.substr(start, at - start));
    }
    return list;
}

// The absolute folders of a PATH value, in order. ".", empty and relative
// entries would make what runs depend on the folder Meterly was started in.
std::vector<fs::path> absoluteFolders(const std::string& searchPath)
{
    std::vector<fs::path> folders;
    std::size_t start = 0;
    // The bound is inclusive so that a trailing colon still yields its last, empty entry, which
    // the absolute test then drops. "/usr/bin::bin:/opt/x/../y" gives /usr/bin and /opt/y.
    while (!searchPath.empty() && start <= searchPath.size()) {
        std::size_t end = searchPath.find(':', start);
        if (end == std::string::npos)
            end = searchPath.size();
        const fs::path folder = fs::path(searchPath.substr(start, end - start)).lexically_normal();
        if (folder.is_absolute())
            folders.push_back(folder);
        start = end + 1;
    }
    return folders;
}

bool onSearchPath(const std::string& program, const std::string& searchPath)
{
    const std::vector<fs::path> folders = absoluteFolders(searchPath);
    return std::any_of(folders.begin(), folders.end(),
        [&program](const fs::path& folder) { return FileIO::isExecutableFile(folder / program); });
}

} // namespace

bool ToolLocator::newerNodeVersion(std::string_view a, std::string_view b)
{
    const auto first = versionNumbers(a);
    const auto second = versionNumbers(b);
    // Vectors compare number by number, so {20, 11, 0} is newer than {9, 11, 2} although "v9" is
    // the greater text.
    if (first && second && *first != *second)
        return *first > *second;
    if (first.has_value() != second.has_value())
        return first.has_value();
    // Equal numbers ("v20" and "20") or two names that are no version fall back to the text.
    // Without this tie-break the order of such folders would depend on how the directory was read.
    return a < b;
}

std::vector<fs::path> ToolLocator::candidateFolders(const Tool& tool, const HostPaths& paths)
{
    std::vector<fs::path> folders;
    // Keeps the first occurrence, so a folder already named by PATH stays at its PATH rank when a
    // later group names it again.
    auto add = [&folders](const fs::path& folder) {
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    };
    for (const fs::path& folder : absoluteFolders(paths.searchPath))
        add(folder);
    // With an empty home the joined paths would be relative and depend on the current folder, so
    // the whole group is left out.
    if (!paths.home.empty()) {
        const fs::path& home = paths.home;
        for (const char* folder : {".local/bin", ".npm-global/bin", ".volta/bin", ".bun/bin", ".local/share/pnpm"})
            add(home / folder);
        for (const fs::path& folder : nvmFolders(home))
            add(folder);
        for (const std::string& folder : tool.homeFolders)
            add(home / folder);
    }
    for (const char* folder :
        {"/usr/local/bin", "/usr/bin", "/opt/homebrew/bin", "/home/linuxbrew/.linuxbrew/bin", "/snap/bin"})
        add(paths.underRoot(folder));
    return folders;
}

ToolLocation ToolLocator::locate(const Tool& tool, const HostPaths& paths)
{
    ToolLocation location;
    location.tool = tool;
    if (const std::optional<std::string> chosen = paths.overrideOf(tool.overrideVariable)) {
        std::error_code error;
        const fs::path path = fs::absolute(*chosen, error);
        // Recorded before the check, so a broken override still tells the user where it pointed. A
        // relative override was resolved against the current folder above.
        location.searched.push_back(path.parent_path());
        if (!error && FileIO::isExecutableFile(path))
            location.path = path;
        else
            location.overrideProblem
                = tool.overrideVariable + " names " + *chosen + ", which is not an executable file";
        return location;
    }
    const std::string& name = tool.command;
    for (const fs::path& folder : candidateFolders(tool, paths)) {
        // Recorded before the test too: on success the last folder in the list is the one that
        // holds the tool.
        location.searched.push_back(folder);
        if (FileIO::isExecutableFile(folder / name)) {
            location.path = folder / name;
            break;
        }
    }
    return location;
}

std::optional<std::string> ToolLocator::launchProblem(const ToolLocation& location)
{
    if (location.overrideProblem)
        return location.overrideProblem;
    // A tool that was not found has nothing to launch, so it is no launch problem here; callers
    // tell that case from an absent path.
    if (!location.path)
        return std::nullopt;
    const std::optional<std::string> shebang = shebangOf(*location.path);
    if (!shebang)
        return std::nullopt;
    const std::vector<std::string> parts = words(*shebang);
    if (parts.empty())
        return std::nullopt;
    std::string interpreter = parts.front();
    // The search path is built with the tool's own folder in front, as for a child. A script in an
    // nvm bin folder that asks for node therefore finds the node beside it, even when Meterly's
    // own PATH lacks that folder.
    const std::string searchPath = ChildProcess::searchPathOf(
        ChildProcess::withToolFolderFirst(ChildProcess::currentEnvironment(), *location.path));
    bool found;
    // For env the program it starts is what gets checked, not env itself. "/usr/bin/env -S A=1
    // node" skips the option and the assignment and settles on node.
    if (fs::path(interpreter).filename() == "env") {
        // `env [-S] [NAME=value…] program`: the program is looked up on PATH.
        auto program = std::find_if(parts.begin() + 1, parts.end(),
            [](const std::string& part) { return part.front() != '-' && part.find('=') == std::string::npos; });
        if (program == parts.end())
            return std::nullopt;
        interpreter = *program;
        // A name with a slash is a path and is not looked up on PATH, the same rule that execvp
        // follows.
        found = interpreter.find('/') != std::string::npos ? FileIO::isExecutableFile(interpreter)
                                                           : onSearchPath(interpreter, searchPath);
    } else {
        found = FileIO::isExecutableFile(interpreter);
    }
    if (found)
        return std::nullopt;
    const std::string& tool = location.tool.name;
    // The wording follows the same slash rule: a path is called missing, a bare name is reported
    // as not on PATH.
    if (interpreter.find('/') != std::string::npos)
        return tool + " needs " + interpreter + ", which is missing";
    return tool + " needs " + (interpreter == "node" ? "Node.js" : interpreter) + " · " + interpreter
        + " is not on PATH";
}

} // namespace meterly

#include "ui/update/ReleaseInstaller.h"

#include "core/update/UpdateFeed.h"
#include "platform/FileDescriptor.h"
#include "platform/FileIO.h"
#include "platform/Posix.h"

#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace meterly {
namespace fs = std::filesystem;

namespace {

// How many fsyncs are in flight at once while a release is made durable.
constexpr std::size_t kSyncThreads = 8;

// Makes every file and folder of the unpacked release durable, and nothing
// else: syncfs would flush every other program's writes to that file system
// too. Writeback of all files starts first, then the fsyncs run side by side,
// so that the file system commits them together rather than one journal
// commit after another.
std::error_code syncTree(const fs::path& root)
{
    std::vector<FileDescriptor> open;
    std::error_code error;
    const auto add = [&open, &error](const fs::path& path, bool folder) {
        FileDescriptor fd = posix::open(path, O_RDONLY | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
        if (!fd.valid()) {
            error = posix::lastError();
            return;
        }
        if (!folder)
            posix::startWriteback(fd.get());
        open.push_back(std::move(fd));
    };
    for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error)) {
        const fs::file_status status = entry->symlink_status(error);
        if (fs::is_regular_file(status) || fs::is_directory(status))
            add(entry->path(), fs::is_directory(status));
    }
    if (error)
        return error;
    add(root, true);
    if (error)
        return error;
    std::atomic<std::size_t> next{0};
    std::mutex failedLock;
    std::error_code failed;
    const auto work = [&] {
        for (std::size_t at; (at = next.fetch_add(1)) < open.size();) {
            if (std::error_code synced = posix::sync(open[at].get())) {
                const std::lock_guard hold(failedLock);
                failed = synced;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < std::min<std::size_t>(kSyncThreads, open.size()); ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // no thread to spare: this one does the rest
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    return failed;
}

// A symbolic link to `target` at `link`, put in place by rename.
std::error_code replaceWithLink(const fs::path& link, const fs::path& target)
{
    const fs::path temporary = link.parent_path() / ("." + link.filename().string() + ".tmp-" + FileIO::randomName());
    std::error_code error;
    fs::create_symlink(target, temporary, error);
    if (error)
        return error;
    fs::rename(temporary, link, error);
    if (error)
        fs::remove(temporary);
    else
        // The switch has happened whatever this says: a folder that cannot be
        // flushed now may lose it in a power cut, and the old release runs again.
        (void)posix::syncFolder(link.parent_path());
    return error;
}

struct Ran {
    bool ok = false;
    std::string output; // standard output when it succeeded, else why it failed
};

// Runs a program to its end, for at most `seconds`.
Ran run(const QString& program, const QStringList& arguments, int seconds)
{
    QProcess process;
    // Ends with Meterly, should Meterly be killed meanwhile.
    process.setChildProcessModifier([] { posix::dieWithParent(); });
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(10000))
        return {false, process.errorString().toStdString()};
    if (!process.waitForFinished(seconds * 1000)) {
        process.kill();
        process.waitForFinished(1000);
        return {false, "it took longer than " + std::to_string(seconds) + " seconds"};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // The first line says why ("No space left on device"); tar's last one
        // only that it gave up.
        const QString error = QString::fromUtf8(process.readAllStandardError()).trimmed();
        return {false, error.isEmpty() ? "it failed" : error.section(QLatin1Char('\n'), 0, 0).toStdString()};
    }
    return {true, process.readAllStandardOutput().toStdString()};
}

} // namespace

Result<fs::path, std::string> ReleaseInstaller::makeStagingDirectory() const
{
    // What an earlier update left when it was stopped goes first.
    removeLeftovers();
    const fs::path staging = m_installation.meterlyDirectory() / ("staging-" + FileIO::randomName());
    if (FileIO::createDirectories(staging, 0700))
        return failed(
            "Could not make a folder for the download in " + m_installation.meterlyDirectory().string() + ".");
    return staging;
}

ReleaseInstaller::Lock ReleaseInstaller::lock() const
{
    Lock lock;
    // On the folder itself: a lock file would be one more change to an
    // installation that a refused update must leave as it was.
    FileDescriptor fd = posix::open(m_installation.meterlyDirectory(), O_RDONLY | O_DIRECTORY);
    if (fd.valid() && posix::tryLock(fd.get()))
        lock.m_fd = std::move(fd);
    return lock;
}

void ReleaseInstaller::tidyAtStart() const
{
    if (const Lock held = lock(); held.held())
        removeLeftovers();
}

void ReleaseInstaller::removeLeftovers(const std::string& keep) const
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(m_installation.meterlyDirectory(), error)) {
        const std::string name = entry.path().filename().string();
        if ((name.rfind("staging-", 0) == 0 || name.rfind(".current.tmp-", 0) == 0))
            fs::remove_all(entry.path(), error);
    }
    for (const auto& entry : fs::directory_iterator(m_installation.prefix / "bin", error)) {
        if (entry.path().filename().string().rfind(".meterly.tmp-", 0) == 0)
            fs::remove(entry.path(), error);
    }
    // Partial unpacks, and releases that neither run now nor were just installed.
    for (const auto& entry : fs::directory_iterator(m_installation.releasesDirectory(), error)) {
        const std::string name = entry.path().filename().string();
        const bool partial = name.find(".partial-") != std::string::npos;
        if (partial || (!keep.empty() && name != keep && entry.path() != m_installation.releaseRoot))
            fs::remove_all(entry.path(), error);
    }
}

Result<fs::path, std::string> ReleaseInstaller::install(const fs::path& archive, const std::string& version) const
{
    if (!UpdateFeed::isVersion(version))
        return failed(std::string("The release's version is not usable."));
    const Installation& at = m_installation;
    if (!at.writable())
        return failed("Meterly is installed in " + at.prefix.string()
            + ", which you cannot change: update it through your package manager.");

    const fs::path release = at.releasesDirectory() / version;
    if (release == at.releaseRoot)
        return failed("Version " + version + " is the one running.");

    std::error_code error;
    fs::create_directories(at.releasesDirectory(), error);
    const fs::path partial = at.releasesDirectory() / (version + ".partial-" + FileIO::randomName());
    if (error || FileIO::createDirectories(partial, 0755))
        return failed("Could not make a folder in " + at.releasesDirectory().string() + ".");
    const auto giveUp = [&](std::string reason) -> Result<fs::path, std::string> {
        fs::remove_all(partial, error);
        // A releases folder this attempt made holds nothing now: it goes too.
        fs::remove(at.releasesDirectory(), error);
        return failed(std::move(reason));
    };

    const QString tar = QStandardPaths::findExecutable(QStringLiteral("tar"));
    if (tar.isEmpty())
        return giveUp("tar is not installed.");
    // GNU tar keeps members inside the folder (no absolute names, no "..").
    const Ran unpacked = run(tar,
        {QStringLiteral("-xzf"), QString::fromStdString(archive.string()), QStringLiteral("-C"),
            QString::fromStdString(partial.string()), QStringLiteral("--no-same-owner")},
        120);
    if (!unpacked.ok)
        return giveUp("The update archive could not be unpacked: " + unpacked.output);
    if (!FileIO::isExecutableFile(partial / "bin/meterly") || !FileIO::exists(partial / "lib/meterly/libmeterly-ui.so")
        || !FileIO::exists(partial / "share/meterly"))
        return giveUp("The update archive does not hold a Meterly release (bin/, lib/ and share/).");
    const auto reported
        = run(QString::fromStdString((partial / "bin/meterly").string()), {QStringLiteral("--version")}, 30);
    const std::string expected = "Meterly ";
    const std::string& said = reported.output;
    if (!reported.ok || said.rfind(expected, 0) != 0
        || UpdateFeed::compareVersions(said.substr(expected.size(), said.find('\n') - expected.size()), version) != 0)
        return giveUp("The unpacked release does not run here or is not version " + version + ".");
    if (const std::error_code synced = syncTree(partial))
        return giveUp("The unpacked release could not be written to disk: " + synced.message());

    // A folder of that version left by an earlier attempt is replaced.
    fs::remove_all(release, error);
    fs::rename(partial, release, error);
    if (!error)
        error = posix::syncFolder(at.releasesDirectory());
    if (error) {
        std::error_code ignored;
        fs::remove_all(release, ignored);
        return giveUp("Could not put the release in place: " + error.message());
    }

    // The switch. Until `current` moves, the old release is what runs.
    if (const std::error_code linkError
        = replaceWithLink(at.meterlyDirectory() / "current", fs::path("releases") / version))
        return failed("Could not switch to the new release: " + linkError.message());
    if (!(fs::is_symlink(at.stableExecutable(), error)
            && fs::read_symlink(at.stableExecutable(), error) == Installation::kStableLink)) {
        if (const std::error_code linkError = replaceWithLink(at.stableExecutable(), Installation::kStableLink))
            return failed("Could not point bin/meterly at the new release: " + linkError.message());
    }
    removeLeftovers(version);
    return at.stableExecutable();
}

} // namespace meterly

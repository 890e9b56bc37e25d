#include "ui/app/SettingsWatcher.h"

#include <sys/stat.h>

namespace meterly {

SettingsWatcher::SettingsWatcher(std::filesystem::path file, QObject* parent)
    : QObject(parent)
    , m_file(std::move(file))
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(200);
    connect(&m_settle, &QTimer::timeout, this, &SettingsWatcher::look);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_settle, qOverload<>(&QTimer::start));
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_settle, qOverload<>(&QTimer::start));
    m_seen = signature();
    arm();
}

void SettingsWatcher::arm()
{
    // The file itself where it is there (an edit in place), and the nearest
    // folder that is: its folder may come to be made.
    if (!m_watcher.files().isEmpty())
        m_watcher.removePaths(m_watcher.files());
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    std::error_code error;
    if (std::filesystem::exists(m_file, error))
        m_watcher.addPath(QString::fromStdString(m_file.string()));
    for (std::filesystem::path folder = m_file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (std::filesystem::is_directory(folder, error)) {
            m_watcher.addPath(QString::fromStdString(folder.string()));
            break;
        }
        if (folder == folder.parent_path())
            break;
    }
}

void SettingsWatcher::look()
{
    arm();
    const std::string now = signature();
    if (now == m_seen)
        return;
    m_seen = now;
    emit changed();
}

std::string SettingsWatcher::signature() const
{
    struct stat found { };
    if (::stat(m_file.c_str(), &found) != 0)
        return "none";
    return std::to_string(found.st_ino) + ":" + std::to_string(found.st_size) + ":"
        + std::to_string(found.st_mtim.tv_sec) + "." + std::to_string(found.st_mtim.tv_nsec);
}

} // namespace meterly

#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <filesystem>
#include <string>

namespace meterly {

// Says when the settings file changed (written by `meterly --preferences`, by
// `--accounts`, or by hand), within a second: it watches the file's folder,
// or the nearest folder above it that is there, and compares what the file
// is (its inode, size and time) so that a rename over it counts too.
class SettingsWatcher : public QObject {
    Q_OBJECT
public:
    explicit SettingsWatcher(std::filesystem::path file, QObject* parent = nullptr);

signals:
    void changed();

private:
    void arm();
    void look();
    std::string signature() const;

    std::filesystem::path m_file;
    QFileSystemWatcher m_watcher;
    QTimer m_settle; // a burst of events is looked at once
    std::string m_seen;
};

} // namespace meterly

#pragma once

#include "core/update/UpdateFeed.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace meterly {

// The one window of a check the user asked for: checking, up to date, found
// (versions, notes, download or later), or why the check failed.
class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateDialog(QWidget* parent = nullptr);

    void showChecking();
    void showUpToDate(const QString& runningVersion);
    // `canInstall`: the installation is this user's to change; else the
    // dialog offers the download and says to use the package manager.
    void showFound(const UpdateRelease& release, const QString& runningVersion, bool canInstall);
    void showInstalling();
    void setProgress(qint64 received, qint64 total);
    void showInstalled(const QString& version);
    void showFailure(const QString& reason);

    QLabel* title() const { return m_title; }
    QLabel* detail() const { return m_detail; }
    QPushButton* primaryButton() const { return m_primary; }
    QPushButton* secondaryButton() const { return m_secondary; }
    QProgressBar* progressBar() const { return m_progress; }

signals:
    void installRequested();

private:
    void present();
    // A finished state: its title, the detail (empty: hidden) and the two
    // buttons' texts (empty: hidden); the progress bar hidden.
    void showState(const QString& title, const QString& detail, const QString& primary, const QString& secondary);

    QLabel* m_title;
    QLabel* m_detail;
    QPushButton* m_primary;
    QPushButton* m_secondary;
    QProgressBar* m_progress;
    QString m_downloadURL;
    bool m_install = false;
};

} // namespace meterly

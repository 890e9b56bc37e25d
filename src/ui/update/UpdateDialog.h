#pragma once

#include "core/update/UpdateFeed.h"

#include <QDialog>
#include <QLabel>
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
    void showFound(const UpdateRelease& release, const QString& runningVersion);
    void showFailure(const QString& reason);

    QLabel* title() const { return m_title; }
    QLabel* detail() const { return m_detail; }
    QPushButton* primaryButton() const { return m_primary; }
    QPushButton* secondaryButton() const { return m_secondary; }

private:
    void present();

    QLabel* m_title;
    QLabel* m_detail;
    QPushButton* m_primary;
    QPushButton* m_secondary;
    QString m_downloadURL;
};

} // namespace meterly

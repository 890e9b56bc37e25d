/*
 * Shows the stages of an update check in one window by changing the texts and visibility of the
 * same widgets. Most states set what the primary button will do and then go through showState(),
 * which also clears what an earlier state left behind; the installing state changes the widgets
 * itself and is then driven by setProgress(). The button's handler reads m_install and
 * m_downloadURL at the click, so they must match the state on show. Installing is left to whoever
 * receives installRequested().
 */
#include "ui/update/UpdateDialog.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

namespace meterly {

UpdateDialog::UpdateDialog(QWidget* parent)
    : QDialog(parent)
    , m_title(new QLabel(this))
    , m_detail(new QLabel(this))
    , m_primary(new QPushButton(this))
    , m_secondary(new QPushButton(this))
    , m_progress(new QProgressBar(this))
{
    setWindowTitle(QStringLiteral("Meterly Update"));
    setMinimumWidth(360);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->setWordWrap(true);
    m_detail->setWordWrap(true);
    // Release notes and error texts come from outside, and a QLabel left to detect the format
    // would render markup in them.
    m_detail->setTextFormat(Qt::PlainText);
    m_title->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_detail);
    m_progress->setVisible(false);
    layout->addWidget(m_progress);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_secondary);
    buttons->addWidget(m_primary);
    layout->addLayout(buttons);
    // Return presses the primary button (Install, Download, OK).
    m_primary->setDefault(true);
    m_primary->setAutoDefault(true);
    // A focused auto-default button would take Return away from the primary one.
    m_secondary->setAutoDefault(false);
    connect(m_secondary, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_primary, &QPushButton::clicked, this, [this] {
        // Tested before the URL, because showFound() sets both when it can install. The dialog
        // stays open here to show the progress; the other choices close it.
        if (m_install) {
            emit installRequested();
            return;
        }
        if (!m_downloadURL.isEmpty())
            QDesktopServices::openUrl(QUrl(m_downloadURL));
        accept();
    });
}

void UpdateDialog::present()
{
    // The texts differ in length from state to state, so the window is fitted again each time it
    // is presented.
    adjustSize();
    show();
    raise();
    activateWindow();
}

void UpdateDialog::showState(
    const QString& title, const QString& detail, const QString& primary, const QString& secondary)
{
    m_progress->setVisible(false);
    m_title->setText(title);
    m_detail->setText(detail);
    m_detail->setVisible(!detail.isEmpty());
    m_primary->setEnabled(true);
    m_primary->setToolTip(QString());
    m_primary->setText(primary);
    m_primary->setVisible(!primary.isEmpty());
    m_secondary->setText(secondary);
    m_secondary->setVisible(!secondary.isEmpty());
    present();
}

void UpdateDialog::showChecking()
{
    m_downloadURL.clear();
    m_install = false;
    showState(QStringLiteral("Checking for updates\u2026"), {}, {}, QStringLiteral("Cancel"));
}

void UpdateDialog::showUpToDate(const QString& runningVersion)
{
    m_downloadURL.clear();
    m_install = false;
    showState(QStringLiteral("Meterly %1 is the newest version").arg(runningVersion), {}, QStringLiteral("OK"), {});
}

void UpdateDialog::showFound(const UpdateRelease& release, const QString& runningVersion, bool canInstall)
{
    // Kept even when installing is possible, where the click handler does not get as far as using
    // it.
    m_downloadURL = QString::fromStdString(release.url);
    m_install = canInstall;
    QString detail = QStringLiteral("You have %1.").arg(runningVersion);
    if (release.notes && !release.notes->empty())
        detail += QStringLiteral("\n\n") + QString::fromStdString(*release.notes);
    if (!canInstall)
        detail += QStringLiteral("\n\nThis Meterly was installed by your package manager: update it there, or "
                                 "download the release.");
    showState(QStringLiteral("Meterly %1 is available").arg(QString::fromStdString(release.displayVersion)), detail,
        canInstall ? QStringLiteral("Install and Relaunch") : QStringLiteral("Download"), QStringLiteral("Later"));
    // Set after showState(), which clears the tooltip.
    if (!canInstall)
        m_primary->setToolTip(m_downloadURL);
}

void UpdateDialog::showInstalling()
{
    m_title->setText(QStringLiteral("Downloading the update\u2026"));
    m_detail->setVisible(false);
    // A range of 0 to 0 makes the bar show activity without an amount, until setProgress() gives
    // it a real range.
    m_progress->setRange(0, 0);
    m_progress->setVisible(true);
    m_primary->setVisible(false);
    m_secondary->setText(QStringLiteral("Cancel"));
    m_secondary->setVisible(true);
    present();
}

void UpdateDialog::setProgress(qint64 received, qint64 total)
{
    // Without a known total the bar stays as it is, and the division below cannot be by zero.
    if (total <= 0)
        return;
    m_progress->setRange(0, 1000);
    // Scaled to thousandths because byte counts may not fit the bar's int values. It multiplies
    // before dividing, as the integer quotient alone would be 0 until the end: 3,000,000 of
    // 8,000,000 bytes gives 375. The minimum keeps the value within 1000.
    m_progress->setValue(static_cast<int>(std::min<qint64>(received, total) * 1000 / total));
    if (received >= total)
        m_title->setText(QStringLiteral("Checking and installing the update\u2026"));
}

void UpdateDialog::showInstalled(const QString& version)
{
    m_install = false;
    showState(QStringLiteral("Meterly %1 is installed. Relaunching\u2026").arg(version), {}, {}, {});
}

void UpdateDialog::showFailure(const QString& reason)
{
    // With both fields cleared, OK only closes the window; a URL left by showFound() would open
    // the browser.
    m_downloadURL.clear();
    m_install = false;
    showState(QStringLiteral("Could not check for updates"), reason, QStringLiteral("OK"), {});
}

} // namespace meterly

/*
 * Tells whether the login entry exists and switches it by running the given executable with
 * --autostart on or off. The state is looked up on disk by on(), while set() returns without
 * waiting and learns the result through the event loop. A child that ends and one that cannot
 * start meet in one handler, which emits finished() first and then reports a failure, if there was
 * one.
 */
#include "ui/app/StartAtLogin.h"

#include "platform/FileIO.h"
#include "ui/app/DesktopNotifications.h"

#include <QProcess>

#include <cstdio>

namespace meterly {

StartAtLogin::StartAtLogin(std::filesystem::path executable, std::filesystem::path autostartFolder,
    DesktopNotifications& notifications, QObject* parent)
    : QObject(parent)
    , m_executable(std::move(executable))
    , m_entry(std::move(autostartFolder) / "meterly.desktop")
    , m_notifications(notifications)
{
}

bool StartAtLogin::on() const
{
    return FileIO::exists(m_entry);
}

void StartAtLogin::set(bool on)
{
    auto* process = new QProcess(this);
    process->setProgram(QString::fromStdString(m_executable.string()));
    process->setArguments({QStringLiteral("--autostart"), on ? QStringLiteral("on") : QStringLiteral("off")});
    // Runs inside one of the process's own signals, so the process may only be deleted later.
    const auto finish = [this, process, on](const QString& failure) {
        process->deleteLater();
        emit finished();
        if (failure.isEmpty())
            return;
        const QString body = (on ? QStringLiteral("Meterly could not start at login: ")
                                 : QStringLiteral("Meterly could not stop starting at login: "))
            + failure;
        std::fprintf(stderr, "meterly: %s\n", body.toUtf8().constData());
        m_notifications.send(QStringLiteral("Start at Login"), body, false);
    };
    connect(process, &QProcess::finished, this, [process, finish](int code, QProcess::ExitStatus status) {
        QString said = QString::fromUtf8(process->readAllStandardError()).trimmed().section(QLatin1Char('\n'), 0, 0);
        // The prefix is nine characters long; it goes because standard error gets it again above.
        if (said.startsWith(QLatin1String("meterly: ")))
            said.remove(0, 9);
        if (status == QProcess::NormalExit && code == 0)
            finish({});
        else
            finish(said.isEmpty() ? QStringLiteral("meterly --autostart failed") : said);
    });
    // A child that cannot start emits no finished(). A crash emits both signals, so reacting to it
    // here would run the handler twice.
    connect(process, &QProcess::errorOccurred, this, [process, finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(process->errorString());
    });
    process->start();
}

} // namespace meterly

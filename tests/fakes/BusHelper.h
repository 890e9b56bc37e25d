#pragma once

// What the bus helpers of the tests share: registering on the session bus, and
// commands read line by line from standard input (its end quits).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace meterly::test {

// Registers `object` at `path` and takes `service`; prints "ready" once done.
inline bool registerOnSessionBus(QObject* object, const char* path, const char* service,
    QDBusConnection::RegisterOptions options, const char* program)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(path, object, options) || !bus.registerService(service)) {
        std::fprintf(stderr, "%s: cannot register on the session bus\n", program);
        return false;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return true;
}

// Calls `command` with each line read from standard input.
inline std::unique_ptr<QSocketNotifier> readCommands(
    QCoreApplication& application, std::function<void(const std::string&)> command)
{
    auto input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    auto pending = std::make_shared<std::string>();
    QObject::connect(input.get(), &QSocketNotifier::activated, [&application, pending, command] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            application.quit();
            return;
        }
        pending->append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending->find('\n')) != std::string::npos) {
            const std::string line = pending->substr(0, end);
            pending->erase(0, end + 1);
            command(line);
        }
    });
    return input;
}

} // namespace meterly::test

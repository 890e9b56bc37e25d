// One start's claim, as the tray application makes it: prints "listening",
// "handedOver" or "alone: why"; one that listens serves until it is asked to
// show once (then prints "shown") or for the milliseconds given.
#include "ui/app/SingleInstance.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    QCoreApplication application(argc, argv);
    meterly::SingleInstance instance;
    std::string note;
    switch (instance.claim(argv[1], note)) {
    case meterly::SingleInstance::Claim::handedOver: std::puts("handedOver"); return 0;
    case meterly::SingleInstance::Claim::alone: std::printf("alone: %s\n", note.c_str()); return 0;
    case meterly::SingleInstance::Claim::listening: break;
    }
    std::puts("listening");
    std::fflush(stdout);
    instance.onShow([] {
        std::puts("shown");
        QCoreApplication::quit();
    });
    QTimer::singleShot(std::atoi(argv[2]), &application, &QCoreApplication::quit);
    return application.exec();
}

// The reference for the tray application's idle cost: the least a Qt tray
// icon costs, an icon and an event loop; a click opens a plain pop-up of the
// popover's size, the reference for the memory that opening and closing cost.
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1.8));
    painter.drawEllipse(QPointF(11, 11), 8.5, 8.5);
    painter.end();
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.setToolTip(QStringLiteral("bare"));
    QWidget popup(nullptr, Qt::Popup);
    popup.setFixedSize(580, 400);
    popup.setWindowTitle(QStringLiteral("bare popup"));
    QObject::connect(&icon, &QSystemTrayIcon::activated, &popup, [&popup](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger || popup.isVisible())
            return;
        popup.move(100, 30);
        popup.show();
    });
    icon.show();
    // The tray's own window, named so that a benchmark finds it.
    QTimer::singleShot(500, [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0)
                widget->setWindowTitle(QStringLiteral("bare tray icon"));
    });
    return application.exec();
}

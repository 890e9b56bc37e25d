// A StatusNotifierItem watcher and host on the session bus, as a panel runs
// one: it registers as org.kde.StatusNotifierWatcher, reports a host, and on
// commands read from standard input talks to the registered item.
//
//   activate X Y   call Activate(X, Y) on the item, as a click on it would
//   icon           print "icon WxH ..." for each pixmap of IconPixmap
//   title          print the item's Title
//   menu-open      tell the item's menu it is about to show, as the host does
//                  when it opens the menu (com.canonical.dbusmenu AboutToShow)
//   menu-click L   choose the menu item labelled L (Event "clicked")
//
// Prints "ready" once registered and "registered SERVICE" for each item.
#include "BusHelper.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>

#include <unistd.h>

#include <cstdio>
#include <string>

class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    QStringList items() const { return m_items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QString item() const { return m_items.isEmpty() ? QString() : m_items.last(); }

public slots:
    void RegisterStatusNotifierItem(const QString& service)
    {
        m_items << service;
        std::printf("registered %s\n", service.toUtf8().constData());
        std::fflush(stdout);
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) { }

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

namespace {

QVariant itemProperty(const QString& service, const QString& name)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
    call << QString("org.kde.StatusNotifierItem") << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

QDBusObjectPath menuPath(const QString& service)
{
    return itemProperty(service, "Menu").value<QDBusObjectPath>();
}

// The id of the item labelled `label` (mnemonic marks dropped) in a dbusmenu
// layout, (ia{sv}av) with each child a variant of the same; -1 if none.
int findItem(const QDBusArgument& layout, const QString& label)
{
    int id = 0;
    QVariantMap properties;
    int found = -1;
    layout.beginStructure();
    layout >> id >> properties;
    if (properties.value("label").toString().remove('&') == label)
        found = id;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        const int inChild = findItem(child.variant().value<QDBusArgument>(), label);
        if (found < 0)
            found = inChild;
    }
    layout.endArray();
    layout.endStructure();
    return found;
}

bool menuCall(const QString& service, const QString& method, const QVariantList& arguments, QDBusMessage* reply)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(service, menuPath(service).path(), "com.canonical.dbusmenu", method);
    call.setArguments(arguments);
    *reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    return reply->type() == QDBusMessage::ReplyMessage;
}

void command(Watcher& watcher, const std::string& line)
{
    const QString service = watcher.item();
    const QStringList words = QString::fromStdString(line).split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty() || service.isEmpty()) {
        std::printf("no item\n");
    } else if (words[0] == "activate" && words.size() == 3) {
        QDBusMessage call
            = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
        call << words[1].toInt() << words[2].toInt();
        QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
        std::printf("activated\n");
    } else if (words[0] == "menu-open") {
        QDBusMessage reply;
        std::printf("%s\n", menuCall(service, "AboutToShow", {0}, &reply) ? "menu open" : "no menu");
    } else if (words[0] == "menu-click" && words.size() > 1) {
        const QString label = words.mid(1).join(' ');
        QDBusMessage reply;
        int id = -1;
        if (menuCall(service, "GetLayout", {0, -1, QStringList{"label"}}, &reply) && reply.arguments().size() == 2)
            id = findItem(reply.arguments()[1].value<QDBusArgument>(), label);
        if (id < 0) {
            std::printf("no item %s\n", label.toUtf8().constData());
        } else {
            menuCall(service, "Event",
                {id, QString("clicked"), QVariant::fromValue(QDBusVariant(0)), static_cast<uint>(0)}, &reply);
            std::printf("clicked %d\n", id);
        }
    } else if (words[0] == "title") {
        std::printf("title %s\n", itemProperty(service, "Title").toString().toUtf8().constData());
    } else if (words[0] == "icon") {
        const QVariant value = itemProperty(service, "IconPixmap");
        std::string out = "icon";
        if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            const QDBusArgument argument = value.value<QDBusArgument>();
            argument.beginArray();
            while (!argument.atEnd()) {
                int width = 0;
                int height = 0;
                QByteArray bytes;
                argument.beginStructure();
                argument >> width >> height >> bytes;
                argument.endStructure();
                // ARGB32 in network byte order: count the pixels with any ink.
                int inked = 0;
                for (int i = 0; i + 3 < bytes.size(); i += 4)
                    inked += static_cast<unsigned char>(bytes[i]) > 0;
                out += " " + std::to_string(width) + "x" + std::to_string(height) + ":" + std::to_string(inked);
            }
            argument.endArray();
        }
        std::printf("%s\n", out.c_str());
    } else {
        std::printf("unknown command\n");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    Watcher watcher;
    if (!meterly::test::registerOnSessionBus(&watcher, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties,
            "sni_host"))
        return 1;
    const auto input
        = meterly::test::readCommands(application, [&](const std::string& line) { command(watcher, line); });
    return application.exec();
}

#include "sni_host.moc"

// Draws Meterly's application icon as PNGs of the hicolor theme's sizes, the
// same picture as meterly.svg: run at build time.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

void ring(QPainter& painter, double radius, double width, QColor track, QColor fill, double remaining)
{
    const QRectF box(128 - radius, 128 - radius, 2 * radius, 2 * radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(track, width));
    painter.drawEllipse(box);
    // From straight below, clockwise: Qt counts angles counter-clockwise from
    // three o'clock, in sixteenths of a degree.
    painter.setPen(QPen(fill, width, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(box, -90 * 16, static_cast<int>(-remaining * 3.6 * 16));
}

QImage icon(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / 256.0, side / 256.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1c, 0x1c, 0x1f));
    painter.drawRoundedRect(QRectF(8, 8, 240, 240), 56, 56);
    ring(painter, 88, 22, QColor(0x26, 0x3c, 0x36), QColor(0x70, 0xd5, 0xb1), 75);
    ring(painter, 54, 18, QColor(0x39, 0x31, 0x47), QColor(0xb4, 0x9a, 0xeb), 60);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xee, 0xee, 0xee));
    painter.drawEllipse(QPointF(128, 128), 10, 10);
    return image;
}

} // namespace

// make_icon OUTPUT_FOLDER: writes OUTPUT_FOLDER/<n>x<n>/apps/meterly.png.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon OUTPUT_FOLDER\n");
        return 2;
    }
    QGuiApplication application(argc, argv);
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/%1x%1/apps").arg(side);
        if (!QDir().mkpath(folder) || !icon(side).save(folder + QStringLiteral("/meterly.png"))) {
            std::fprintf(stderr, "make_icon: cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}

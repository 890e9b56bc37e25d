// Draws Meterly's two provider marks as template images (a shape on a
// transparent background; only the alpha counts): run at build time so the
// artwork is reproducible from this file.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdio>

namespace {

constexpr int kSide = 128;

// Six overlapping rounded links around an open centre.
QImage chatgptMark()
{
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(kSide / 2.0, kSide / 2.0);
    QPen pen(Qt::black, 11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 6; ++i) {
        painter.save();
        painter.rotate(i * 60.0);
        painter.drawRoundedRect(QRectF(-14, -54, 28, 58), 14, 14);
        painter.restore();
    }
    return image;
}

// A burst of twelve tapering rays.
QImage claudeMark()
{
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(kSide / 2.0, kSide / 2.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (int i = 0; i < 12; ++i) {
        const double length = i % 2 ? 46 : 60;
        QPainterPath ray;
        ray.moveTo(-5, 0);
        ray.lineTo(-2.2, -length);
        ray.quadTo(0, -length - 4, 2.2, -length);
        ray.lineTo(5, 0);
        ray.closeSubpath();
        painter.save();
        painter.rotate(i * 30.0 + 8);
        painter.drawPath(ray);
        painter.restore();
    }
    painter.drawEllipse(QPointF(0, 0), 11, 11);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_marks OUTPUT-DIRECTORY\n");
        return 2;
    }
    const QString directory = QString::fromLocal8Bit(argv[1]);
    if (!chatgptMark().save(directory + "/chatgpt-mark.png") || !claudeMark().save(directory + "/claude-mark.png")) {
        std::fprintf(stderr, "make_marks: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}

/*
 * Renders sample gauges off screen and saves them as PNG files. For each combination of theme and
 * content, a sheet is drawn into an image from made-up usage states and passed straight to the
 * writer, so only one sheet is held at a time. The mark images are passed in by the caller and
 * shared by all sheets. A sheet that cannot be allocated comes back null, and the writer skips it.
 */
#include "ui/preview/Previews.h"

#include "ui/gauge/GaugeFonts.h"
#include "ui/gauge/GaugePainter.h"
#include "ui/gauge/MarkImages.h"

#include <QDir>
#include <QFontMetricsF>
#include <QPainter>
#include <QSaveFile>

#include <cmath>

namespace meterly {
namespace {

constexpr double kScale = 2;

void writeSheet(const QImage& sheet, const QString& path)
{
    if (sheet.isNull())
        return;
    // Written whole or not at all; a failure skips the file without a word.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Without the commit, QSaveFile discards its temporary file, so a failed encoding leaves an
    // earlier picture at this path as it was.
    if (sheet.save(&file, "PNG"))
        file.commit();
}

} // namespace

std::pair<UsageState, UsageState> warningStates(Instant now)
{
    // Between them the two states cover 25, 10 and 0 remaining, the last with no reset time and no
    // second window.
    UsageState first
        = UsageState::demo({FuelWindow{25, now + Seconds(3600)}, FuelWindow{10, now + Seconds(86400)}, now, "Demo"});
    UsageState second = UsageState::demo({FuelWindow{0, std::nullopt}, std::nullopt, now, "Demo"});
    return {std::move(first), std::move(second)};
}

QImage renderSheet(bool dark, const UsageState& first, Provider second, const UsageState& secondState,
    bool secondPreviewReset, const QString& caption, MarkImages& marks)
{
    const FuelPalette palette{dark};
    // Measure the caption against an image of the same resolution.
    QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
    probe.setDevicePixelRatio(kScale);
    const QFont captionFont = gaugeFont(&probe, 9, QFont::Bold, false);
    const QFontMetricsF metrics(captionFont, &probe);
    // The sheet is as wide as two gauges, or wider if the caption with 12 points on each side
    // needs it; the gauges are then centred by `left`.
    const double width = std::max(2 * kGaugeSide, metrics.horizontalAdvance(caption) + 24);
    const double height = kGaugeSide + metrics.height() + 24;

    // Points become pixels here, rounded up so that nothing is cut off: 300.2 points wide gives
    // 601 pixels.
    QImage sheet(static_cast<int>(std::ceil(width * kScale)), static_cast<int>(std::ceil(height * kScale)),
        QImage::Format_ARGB32_Premultiplied);
    if (sheet.isNull())
        return sheet;
    sheet.setDevicePixelRatio(kScale);
    sheet.fill(palette.background());
    QPainter painter(&sheet);
    const double left = (width - 2 * kGaugeSide) / 2;
    painter.translate(left, 0);
    paintGauge(painter, GaugeContent{Provider::chatGPT, first, palette, 0}, marks);
    painter.translate(kGaugeSide, 0);
    // Only the second gauge follows the reset flag; the first is given 0 on every sheet.
    paintGauge(painter, GaugeContent{second, secondState, palette, secondPreviewReset ? 1.0 : 0.0}, marks);
    // Drops both translations, so the caption is placed from the sheet's own corner.
    painter.resetTransform();
    drawCentredText(
        painter, captionFont, caption, {width / 2, kGaugeSide + 12 + metrics.height() / 2}, palette.primaryText());
    painter.end();
    return sheet;
}

void renderWarningPreviews(const QString& directory, MarkImages& marks)
{
    const auto [first, second] = warningStates(currentInstant());
    for (bool dark : {false, true}) {
        writeSheet(renderSheet(dark, first, Provider::claude, second, false,
                       QString::fromUtf8("DEVELOPMENT PREVIEW \u00b7 Sample data"), marks),
            directory + (dark ? "/dark" : "/light") + "-warnings.png");
    }
}

void renderPreviews(const QString& directory, MarkImages& marks)
{
    marks.markImage(Provider::chatGPT);
    marks.grokAppIcon();
    QDir().mkpath(directory);
    renderWarningPreviews(directory, marks);
    const QString caption
        = QString::fromUtf8("METERLY") + QString(38, ' ') + QString::fromUtf8("DEMO \u00b7 Sample data");
    // Eight sheets, two by two by two, with names such as "dark-reset-grok.png"; with the two
    // warning sheets that makes ten.
    for (bool dark : {false, true}) {
        for (bool reset : {false, true}) {
            for (Provider second : {Provider::claude, Provider::grokBot}) {
                const Instant now = currentInstant();
                const QString name = QString(dark ? "dark" : "light") + (reset ? "-reset" : "-fuel")
                    + (second == Provider::grokBot ? "-grok" : "") + ".png";
                writeSheet(renderSheet(dark, demoState(Provider::chatGPT, now), second, demoState(second, now), reset,
                               caption, marks),
                    directory + "/" + name);
            }
        }
    }
}

} // namespace meterly

#pragma once

#include "core/model/Provider.h"
#include "core/model/Source.h"
#include "core/model/UsageState.h"

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QSize>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace meterly {

// The tray icon: one live provider's pair of fuel rings (five-hour outside,
// weekly inside), a dot where a provider has no data, "ML" when none is live.
// Drawn in one colour, the panel's foreground, with the tracks at 40 %.
// Trays give every icon a square slot (XEmbed windows and StatusNotifierItem
// hosts alike scale a wider picture down into it), so several providers share
// a 22-point square, one ring each: the window nearest to empty.
namespace StatusIcon {
using Entry = std::pair<Source, UsageState>;

inline constexpr int kHeight = 22;
// In points: 22 x 22 for several providers, else 20 x 22.
QSize size(std::size_t liveCount);
// The icon at `devicePixelRatio` (2 draws 44 pixels high for a scale-2 panel).
QImage draw(const std::vector<Entry>& live, const QColor& foreground, qreal devicePixelRatio);
// What the drawing depends on: equal signatures draw the same icon.
QByteArray signature(const std::vector<Entry>& live, const QColor& foreground);
// The icon at scale 1 and 2, for the tray to pick from.
QIcon icon(const std::vector<Entry>& live, const QColor& foreground);
// The live providers' names, then a line for each pace given.
QString toolTip(const std::vector<Source>& live, const QStringList& paces = {});
QString accessibleName();
// The no-provider icon's "ML", its baseline's origin at (0, 0), and the
// ascent of its line box (13-point DejaVu Sans Condensed Bold).
QPainterPath emptyIconText();
inline constexpr double kEmptyIconAscent = 12.0625;

} // namespace StatusIcon

} // namespace meterly

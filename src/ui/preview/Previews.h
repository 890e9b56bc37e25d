#pragma once

#include <QImage>
#include <QString>

#include "core/model/UsageState.h"
#include "core/time/Instant.h"

namespace meterly {

class MarkImages;

// `--render-previews`: ten PNG sheets of sample gauges, light and dark, both
// faces, and the warning colours. Failures skip a file silently.
void renderPreviews(const QString& directory, MarkImages& marks);
void renderWarningPreviews(const QString& directory, MarkImages& marks);

// One sheet: the ChatGPT gauge and a second one side by side over a caption,
// on the palette's background, at two pixels per point.
QImage renderSheet(bool dark, const UsageState& first, Provider second, const UsageState& secondState,
    bool secondPreviewReset, const QString& caption, MarkImages& marks);

std::pair<UsageState, UsageState> warningStates(Instant now);

} // namespace meterly

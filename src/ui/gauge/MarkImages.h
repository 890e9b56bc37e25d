#pragma once

#include "core/model/Provider.h"
#include "platform/HostPaths.h"

#include <QImage>
#include <QString>

#include <map>
#include <optional>

class QPainter;
class QRectF;

namespace meterly {

struct FuelPalette;

// The providers' marks: the two template images shipped in the resource
// folder, and the Grok application's own icon, each read at most once.
class MarkImages {
public:
    MarkImages(QString resourceDirectory, HostPaths paths)
        : m_resourceDirectory(std::move(resourceDirectory))
        , m_paths(std::move(paths))
    {
    }

    // "chatgpt-mark" or "claude-mark"; a null image when it cannot be read.
    const QImage& markImage(Provider provider);
    const std::optional<QImage>& grokAppIcon();

    // The mark of `provider` filling `area` (24x24 in a gauge).
    void draw(QPainter& painter, Provider provider, const FuelPalette& palette, const QRectF& area);

    static constexpr QRgb kClaudeMarkColor = 0xFFD97757; // (217, 119, 87) in both appearances

private:
    QString m_resourceDirectory;
    HostPaths m_paths;
    std::map<Provider, QImage> m_marks;
    std::optional<std::optional<QImage>> m_grokIcon;
};

// The template image's shape filled with one colour.
QImage tinted(const QImage& image, const QColor& color);

} // namespace meterly

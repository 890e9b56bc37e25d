#pragma once

#include <QString>

#include <string_view>

namespace meterly {

// Text of the core (UTF-8, not necessarily terminated) as Qt shows it.
inline QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A text as a reader should speak it (Linux's readers say the punctuation):
// " · " and ": " become ", ", and the zero-width break hints a long path gets
// for wrapping go.
inline QString forTheEar(const QString& shown)
{
    QString said = shown;
    said.remove(QChar(0x200B));
    said.replace(QStringLiteral(" \u00B7 "), QStringLiteral(", "));
    said.replace(QStringLiteral(": "), QStringLiteral(", "));
    return said;
}

} // namespace meterly

#pragma once

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tolvi::editor {

// A line drawn under or over text. Unset colour and thickness are the text's
// own colour and the view's default thickness.
struct TextDecoration
{
    bool on = false;
    std::optional<quint32> color; // ARGB
    std::optional<double> thickness;
    bool dotted = false;

    bool operator==(const TextDecoration &) const = default;
};

enum class TextAlignment { Start, Center, End };

// How one stretch of text is drawn, as plain values (no GUI types): the view
// turns it into its own. Sizes are logical pixels; colours ARGB.
struct TextStyle
{
    QString family;
    double pixelSize = 0;
    int weight = 400;
    bool italic = false;
    quint32 color = 0xFF000000;
    std::optional<quint32> background;
    double letterSpacing = 0;
    TextAlignment alignment = TextAlignment::Start;
    double lineHeight = 1.0; // a factor on the font size
    TextDecoration underline;
    TextDecoration overline;
    // Drawn in capitals; the text keeps the letters it holds.
    bool capitals = false;

    bool operator==(const TextStyle &) const = default;
};

// The colour with its alpha replaced by round(opacity × 255).
inline quint32 withOpacity(quint32 argb, double opacity)
{
    const quint32 alpha = quint32(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0));
    return (argb & 0x00FFFFFFu) | (alpha << 24);
}

} // namespace tolvi::editor

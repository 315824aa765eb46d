#pragma once

#include "common/theme/tolvithemekind.h"

#include <QtGlobal>

namespace tolvi::shell {

// The palette every screen draws with: opaque colours as 0xAARRGGBB, so the
// logic stays free of the GUI module (QColor::fromRgba takes them as they are).
// There are exactly the four palettes below; nothing else makes one.
struct TolviColors
{
    quint32 background;
    quint32 surface;
    quint32 ink;
    quint32 muted;
    quint32 line;
    quint32 accent;
    quint32 primary;
    quint32 success;
    quint32 warning;
    // Snack bars and inverted chips: always ink on background exchanged.
    quint32 inverse;
    quint32 onInverse;

    friend bool operator==(const TolviColors &, const TolviColors &) = default;

    static const TolviColors &of(TolviThemeKind kind);
};

} // namespace tolvi::shell

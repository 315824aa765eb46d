#pragma once

#include <QString>
#include <QStringView>

#include <iterator>

namespace tolvi::shell {

// The four looks of the application; stored in the settings by wire name.
// A plain value below every layer: the settings model in the data layer
// carries it and the shell draws with it. It keeps the shell's namespace,
// where the theme code names it.
enum class TolviThemeKind { Paper, Light, Dark, Sepia };

struct TolviThemeKindInfo
{
    TolviThemeKind kind;
    QStringView name;
    const char *label;
};

inline constexpr TolviThemeKindInfo tolviThemeKinds[] = {
    {TolviThemeKind::Paper, u"paper", "Paper"},
    {TolviThemeKind::Light, u"light", "Light"},
    {TolviThemeKind::Dark, u"dark", "Dark"},
    {TolviThemeKind::Sepia, u"sepia", "Sepia"},
};
static_assert(std::size(tolviThemeKinds) == 1 + int(TolviThemeKind::Sepia));

inline QStringView name(TolviThemeKind kind) { return tolviThemeKinds[int(kind)].name; }
inline QString label(TolviThemeKind kind) { return QString::fromUtf8(tolviThemeKinds[int(kind)].label); }

// Dark draws a dark colour scheme; the three others light ones.
inline bool isDark(TolviThemeKind kind) { return kind == TolviThemeKind::Dark; }

// Exact, case-sensitive name; anything else ("Sepia", the empty text) is Paper.
inline TolviThemeKind tolviThemeKindFromName(QStringView name)
{
    for (const TolviThemeKindInfo &info : tolviThemeKinds)
        if (info.name == name)
            return info.kind;
    return TolviThemeKind::Paper;
}

} // namespace tolvi::shell

#pragma once

#include <QString>
#include <QStringView>

#include <iterator>

namespace tolvi::ai {

// How far a project request reaches, in this order.
enum class ScopeKind { Scene, Chapter, Book };

inline constexpr QStringView scopeKindNames[] = {u"scene", u"chapter", u"book"};
static_assert(std::size(scopeKindNames) == 1 + int(ScopeKind::Book));

inline QStringView name(ScopeKind kind) { return scopeKindNames[int(kind)]; }
// "ScopeKind.scene".
inline QString toString(ScopeKind kind) { return QStringLiteral("ScopeKind.") + name(kind).toString(); }

// The reach of one project request.
struct Scope
{
    ScopeKind kind = ScopeKind::Book;
    // Whether the plan (notes, codex, mind map) may be read and changed.
    bool includePlan = true;

    bool operator==(const Scope &) const = default;
};

} // namespace tolvi::ai

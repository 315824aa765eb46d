#pragma once

#include "common/errors.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <utility>

namespace tolvi::ai {

// Writing rules whose JSON is well formed but of another shape: a top level
// that is no object, a "version" that is no number, "families" that is no
// object. Unlike text that is not JSON at all (a ParseError), callers do not
// fall back to the defaults on it.
class WritingRulesShapeError : public UserError
{
public:
    using UserError::UserError;
};

// The writing rules that the AI follows when it writes prose. Held by shared
// pointer where identity matters: two rules objects are the same only when
// they are the same object, so listeners hear of every newly loaded value.
struct Humaniser
{
    static inline const QString defaultFuzzing = QStringLiteral("Capitalize the text");

    qint64 version = 1;
    QStringList common;
    QStringList banned;
    // Model-family name ("claude", "gpt", "other") to its extra rules, in the
    // order the JSON gave them.
    QList<std::pair<QString, QStringList>> families;
    QString fuzzing = defaultFuzzing;

    // The rules of one family; empty when the family has none.
    QStringList family(QStringView name) const;

    // Throws ParseError (naming `fileName`) on text that is not JSON, and
    // WritingRulesShapeError on the shapes above. Anything else of the wrong
    // type is forgiven: lists that are not arrays are empty, items that are
    // not text are dropped, a "fuzzing" that is not text is the default. A
    // real "version" is cut towards zero.
    static Humaniser fromJson(QStringView text, const QString &fileName = QStringLiteral("writing rules"));
    // "version", "common", "banned", "families", "fuzzing" in this order,
    // two-space indentation, no final line feed.
    QString toJson() const;
};

} // namespace tolvi::ai

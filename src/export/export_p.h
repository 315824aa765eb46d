#pragma once

// Patterns and helpers shared by the writers and readers of export/, nowhere else.

#include <QRegularExpression>
#include <QString>
#include <QStringView>

namespace tolvi::exporting::detail {

// "^(?:INT|EXT|EST|INT\.?/EXT|I/E)[. ]", case-insensitive.
const QRegularExpression &sceneHeadingPrefix();
// A whole trimmed line that stands for a scene break: ⁂, #, or three or more
// of * - _ ~ (one kind) with white space between.
const QRegularExpression &sceneBreakLine();

bool matches(const QRegularExpression &re, QStringView text);

// Parenthesised parts removed, the rest holds a cased letter and no lower-case one.
bool isAllCaps(const QString &text);

} // namespace tolvi::exporting::detail

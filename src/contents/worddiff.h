#pragma once

#include <QList>
#include <QString>

namespace tolvi::contents {

enum class DiffOp { Same, Added, Removed };

// One run of a word-level difference. "Removed" is present in the text before
// only, "added" in the text after only.
struct DiffSegment
{
    DiffOp op = DiffOp::Same;
    QString text;

    bool operator==(const DiffSegment &) const = default;
};

// "same", "added" or "removed".
QString diffOpName(DiffOp op);

// The printable form: the op's name, then the text in parentheses and double
// quotes, for example added("x y").
QString toString(const DiffSegment &segment);

// The word-level difference of two plain texts. Tokens are maximal runs of
// white space (ECMAScript's \s, per UTF-16 code unit) and of anything else,
// compared exactly. Dropping the added segments gives `before`, dropping the
// removed ones gives `after`; no segment is empty and no two neighbours share
// an op. The common prefix and suffix are cut first; when the middles' token
// counts multiply to more than 4,000,000 the middle is one removal and one
// addition instead of a word-level alignment.
QList<DiffSegment> diffWords(const QString &before, const QString &after);

} // namespace tolvi::contents

#pragma once

#include "common/errors.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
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

enum class LintKind { BannedPhrase, EmDash, NotXButY };

QStringView name(LintKind kind);
// "LintKind." and the member's name.
QString toString(LintKind kind);

// One writing-rule finding: offsets in UTF-16 code units, end exclusive.
// Two findings are the same when kind and span are; the text is only shown.
struct LintIssue
{
    LintKind kind = LintKind::EmDash;
    qsizetype start = 0;
    qsizetype end = 0;
    QString text;

    bool operator==(const LintIssue &other) const
    {
        return kind == other.kind && start == other.start && end == other.end;
    }
    // LintIssue(emDash, 7-9, "--")
    QString toString() const;
};

size_t qHash(const LintIssue &issue, size_t seed = 0);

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

    // The block of the system prompt for the model family of that name:
    // "Writing rules:", a "- " line per common and family rule, one line of
    // banned phrases, no trailing white space.
    QString systemBlock(QStringView familyName) const;
    // Dashes, banned phrases and "not X but Y", sorted by start (findings
    // at one offset in the order found). The banned phrases' patterns are
    // built on the first call and kept while `banned` is unchanged; not
    // safe to call on one value from two threads at once.
    QList<LintIssue> lint(QStringView text) const;
    // The text with its dashes rewritten as commas, spaces or ellipses;
    // numeric ranges (1990–1995) stay.
    static QString fixDashes(QStringView text);

private:
    struct BannedPatterns
    {
        QStringList phrases;
        QList<QRegularExpression> patterns;
    };
    mutable std::shared_ptr<const BannedPatterns> bannedPatterns;
};

} // namespace tolvi::ai

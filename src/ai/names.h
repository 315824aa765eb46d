#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace tolvi::ai {

// A codex entry as name detection sees it.
struct NamedEntry
{
    QString id;
    QString name;
    QStringList aliases;
    // The context assembly drops these before detection.
    bool keepOutOfAi = false;
    // The entry's kind is exactly "character".
    bool isCharacter = false;

    // The name, then the aliases in order.
    QStringList allNames() const { return QStringList{name} + aliases; }
    bool operator==(const NamedEntry &) const = default;
};

// The entries the text mentions, first mention first. Every name counts in
// any case when it stands whole (no letter or number right before or after
// it); a character also counts by a capitalised word of its name of three or
// more characters that no other entry's names share. Pure; a text or name
// with lone surrogates is matched as if they were U+FFFD.
QList<NamedEntry> detectNames(QStringView text, const QList<NamedEntry> &entries);

// Capitalised words that recur at least three times away from sentence
// starts and are not known names (compared ignoring case), in the order they
// were first counted. Counts are per exact spelling.
QStringList unknownNameCandidates(QStringView text, const QSet<QString> &knownNames);

namespace names {
// The whole-word pattern around an already escaped name: ECMAScript source,
// for the u flag (and i for the any-case rule).
QString wholeWordPattern(QStringView escaped);
// The two candidate patterns, compiled once (ECMAScript, u flag).
const QRegularExpression &sentenceStart();
const QRegularExpression &capitalisedWord();
} // namespace names

} // namespace tolvi::ai

#pragma once

#include "dictation/grammarconfig.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <iterator>

namespace tolvi::data {
struct AppSettings;
}

namespace tolvi::dictation {

// The cards of the voice-command cheat sheet, in the order it shows them.
enum class CheatCard { Write, Fix, Change, Control, Ai };

struct CheatCardInfo
{
    CheatCard card;
    QStringView name;
};
inline constexpr CheatCardInfo cheatCards[] = {
    {CheatCard::Write, u"write"},     {CheatCard::Fix, u"fix"}, {CheatCard::Change, u"change"},
    {CheatCard::Control, u"control"}, {CheatCard::Ai, u"ai"},
};
static_assert(std::size(cheatCards) == 1 + int(CheatCard::Ai));

inline QStringView name(CheatCard card) { return cheatCards[int(card)].name; }

// One row of a card: what to say (alternatives joined by " · ") and what it does.
struct CheatLine
{
    QString spoken;
    QString meaning;
    bool operator==(const CheatLine &) const = default;
};

struct CheatSheetEntry
{
    CheatCard card = CheatCard::Write;
    QString title;
    QList<CheatLine> lines;
    bool operator==(const CheatSheetEntry &) const = default;
};

// A phrase as the sheet shows it: trimmed, lower-cased, its words joined by
// single blanks and every "{slot}" word shown as "‹slot›".
QString shownPhrase(const QString &phrase);

// The lines of every card for the configuration in force, the write card's
// screenplay lines only in a script and the ai card only when the
// configuration has the AI commands on.
QList<CheatSheetEntry> cheatSheet(const GrammarConfig &config, bool isScript);

// cheatSheet of the settings' configuration, the ai card led by example
// requests (two more in the full AI mode).
QList<CheatSheetEntry> cheatSheetCards(const data::AppSettings &settings, bool isScript);

} // namespace tolvi::dictation

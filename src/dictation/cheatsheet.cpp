/*
 * Builds the help sheet of spoken commands as cards, whose lines pair what to say with what it
 * does. Command phrases and the prefix are read from the grammar configuration, so changed words
 * show up here, while the punctuation names, the meanings and the AI examples are fixed text that
 * has to be kept in step by hand. cheatSheet makes the cards from a configuration; cheatSheetCards
 * derives that configuration from the settings, calls cheatSheet and then puts example requests at
 * the top of the AI card.
 */
#include "cheatsheet.h"

#include "data/appsettings.h"

#include <QRegularExpression>

#include <initializer_list>
#include <optional>

namespace tolvi::dictation {

namespace {

// A prefix of nothing but spaces becomes empty here, which command() then treats as having no
// prefix.
QString displayPrefix(const GrammarConfig &config)
{
    return config.prefix().trimmed().toLower();
}

// Formats lines for one configuration, with the prefix worked out once. It keeps a reference to
// the configuration, which must outlive it.
class Lines
{
public:
    explicit Lines(const GrammarConfig &config) : m_config(config), m_prefix(displayPrefix(config)) {}

    // Every phrase of the shortcut (when given), then of each kind in order.
    CheatLine line(const QString &meaning, std::initializer_list<CommandKind> kinds,
                   std::optional<ShortcutKind> shortcut = std::nullopt) const
    {
        // Shortcut phrases are shown bare and command phrases with the prefix. With the prefix
        // "edit" and "new line" as both shortcut and command, this gives "new line · edit new
        // line".
        QStringList spoken;
        if (shortcut)
            for (const QString &phrase : m_config.shortcutWords(*shortcut))
                spoken << shownPhrase(phrase);
        for (CommandKind kind : kinds)
            for (const QString &phrase : m_config.commandWords(kind))
                spoken << command(shownPhrase(phrase));
        // A kind without phrases adds nothing, but the line is returned even when its left side is
        // empty.
        return {spoken.join(separator), meaning};
    }
    // Without a prefix a command is said as its phrase alone.
    QString command(const QString &shown) const { return m_prefix.isEmpty() ? shown : m_prefix + u' ' + shown; }

    // The fixed punctuation lines in cheatSheet write this same separator out by hand, so a change
    // here has to be made there as well.
    static constexpr QStringView separator = u" \u00b7 ";

private:
    const GrammarConfig &m_config;
    QString m_prefix;
};

// A sample request for the AI card, written without the prefix, which is added when the line is
// built.
struct Example
{
    const char16_t *request;
    const char16_t *meaning;
};
// The order matters: a mode other than full shows only the first six, so the last two, which ask
// for suggestions on a paragraph, appear in full mode alone.
constexpr Example examples[] = {
    {u"split this chapter into two at the fountain scene", u"Splits a chapter; you review it first"},
    {u"write a synopsis for every chapter that has none", u"Synopses from your own words"},
    {u"mark chapters 1 to 3 as revised", u"Sets the status of many at once"},
    {u"find every scene where Mara is on the ferry", u"Lists the scenes, ready to open"},
    {u"check that the old man's name is consistent", u"Finds slips against your characters and places"},
    {u"make a mind-map branch from my chapter 4 notes", u"Turns your notes into ideas"},
    {u"flesh that out", u"Suggests more detail for this paragraph"},
    {u"revise this paragraph to active voice", u"Suggests a rewrite to accept or reject"},
};
// Must not exceed the length of the table above, since the loop that uses it indexes without a
// check.
constexpr int editingExamples = 6;

} // namespace

// Gives a grammar phrase its readable form: lower case, single spaces, and angle marks in place of
// braces. "Replace {Old}  with {New}" becomes "replace ‹old› with ‹new›".
QString shownPhrase(const QString &phrase)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QStringList words = phrase.trimmed().toLower().split(space, Qt::SkipEmptyParts);
    // The braces must enclose the whole word and hold at least one character: "{name}" has six
    // characters, of which the middle four are kept, while "{}" stays as it is.
    for (QString &word : words)
        if (word.size() > 2 && word.startsWith(u'{') && word.endsWith(u'}'))
            word = u'\u2039' + word.mid(1, word.size() - 2) + u'\u203a';
    return words.join(u' ');
}

// The cards come out in the order they are appended. Script elements are added to the first card
// for scripts only, and the AI card is there only when the configuration enables AI.
QList<CheatSheetEntry> cheatSheet(const GrammarConfig &config, bool isScript)
{
    using K = CommandKind;
    const Lines l(config);
    QList<CheatSheetEntry> cards;

    CheatSheetEntry write{CheatCard::Write, QStringLiteral("Write"), {}};
    write.lines << l.line(QStringLiteral("Paragraph break"), {K::NewParagraph}, ShortcutKind::NewParagraph)
                << l.line(QStringLiteral("Line break"), {K::NewLine}, ShortcutKind::NewLine)
                << l.line(QStringLiteral("Scene break"), {K::SceneBreak})
                << l.line(QStringLiteral("New scene after this one"), {K::NewScene})
                << CheatLine{QStringLiteral("comma \u00b7 period \u00b7 question mark \u00b7 exclamation mark \u00b7 "
                                            "colon \u00b7 semicolon \u00b7 dash \u00b7 hyphen \u00b7 ellipsis \u00b7 "
                                            "apostrophe"),
                             QStringLiteral("Punctuation, wherever you say it")}
                << CheatLine{QStringLiteral("quote \u00b7 unquote \u00b7 open bracket \u00b7 close bracket"),
                             QStringLiteral("Curly quotes and brackets")}
                << CheatLine{shownPhrase(config.verbatimWord()) + QStringLiteral(" \u2039word\u203a"),
                             QStringLiteral("Types the next word as a word")};
    if (isScript)
        write.lines << l.line(QStringLiteral("Scene heading (INT. \u2026 \u2013 NIGHT)"), {K::SceneHeading})
                    << l.line(QStringLiteral("Character cue"), {K::Character})
                    << l.line(QStringLiteral("Action"), {K::Action})
                    << l.line(QStringLiteral("Dialogue"), {K::Dialogue})
                    << l.line(QStringLiteral("Parenthetical"), {K::Parenthetical})
                    << l.line(QStringLiteral("Transition"), {K::Transition});
    // The card is copied into the list here, so lines added to it afterwards would not show.
    cards << write;

    CheatSheetEntry fix{CheatCard::Fix, QStringLiteral("Fix"), {}};
    // Where a shortcut is given, its phrases come first on the line, ahead of the prefixed ones.
    fix.lines << l.line(QStringLiteral("Removes what you just said"), {K::ScratchThat}, ShortcutKind::ScratchThat)
              << l.line(QStringLiteral("Removes what you just said, or the selection"), {K::DeleteThat},
                        ShortcutKind::DeleteThat)
              << l.line(QStringLiteral("Deletes the last word"), {K::DeleteWord})
              << l.line(QStringLiteral("Deletes the last sentence"), {K::DeleteSentence})
              << l.line(QStringLiteral("Deletes the last paragraph"), {K::DeleteParagraph})
              << l.line(QStringLiteral("Deletes the nearest match"), {K::DeletePhrase})
              << l.line(QStringLiteral("Undo"), {K::Undo}) << l.line(QStringLiteral("Redo"), {K::Redo});
    cards << fix;

    CheatSheetEntry change{CheatCard::Change, QStringLiteral("Change"), {}};
    // Inserting before and after share one line, with the phrases for before listed first.
    change.lines << l.line(QStringLiteral("Replaces the nearest match"), {K::Replace})
                 << l.line(QStringLiteral("Inserts words next to others"), {K::InsertBefore, K::InsertAfter})
                 << l.line(QStringLiteral("Selects; the selection becomes \"that\""), {K::Select})
                 << l.line(QStringLiteral("Selects the last sentence"), {K::SelectLastSentence})
                 << l.line(QStringLiteral("Capitalises the selection or last word"), {K::CapThat})
                 << l.line(QStringLiteral("Capitalises the nearest match"), {K::Capitalise})
                 << l.line(QStringLiteral("ALL CAPS"), {K::AllCapsThat})
                 << l.line(QStringLiteral("Sets the document title"), {K::Title})
                 << l.line(QStringLiteral("Adds a word to the names dictionary"), {K::AddToNames})
                 << l.line(QStringLiteral("Adds the selection to names"), {K::AddThatToNames})
                 << l.line(QStringLiteral("Tags the line with a speaker"), {K::Speaker});
    cards << change;

    CheatSheetEntry control{CheatCard::Control, QStringLiteral("Control"), {}};
    control.lines << l.line(QStringLiteral("Cursor to the end"), {K::GoToEnd})
                  << l.line(QStringLiteral("Cursor to the start"), {K::GoToStart})
                  << l.line(QStringLiteral("Dictate into the synopsis"), {K::GoToSynopsis})
                  << l.line(QStringLiteral("Dictate into the notes"), {K::GoToNotes})
                  << l.line(QStringLiteral("Back to the text"), {K::GoBack})
                  << l.line(QStringLiteral("Reads the last paragraph aloud"), {K::ReadThatBack})
                  << l.line(QStringLiteral("Stops listening"), {K::Pause})
                  << l.line(QStringLiteral("Opens this sheet"), {K::WhatCanISay});
    cards << control;

    // Leaving the card out altogether also keeps out the example requests, which cheatSheetCards
    // adds only to an existing AI card.
    if (config.aiEnabled()) {
        CheatSheetEntry ai{CheatCard::Ai, QStringLiteral("AI"), {}};
        ai.lines << l.line(QStringLiteral("Accepts the AI suggestion"), {K::Accept})
                 << l.line(QStringLiteral("Asks the AI again"), {K::TryAgain})
                 << l.line(QStringLiteral("Rejects the AI suggestion"), {K::Reject})
                 << l.line(QStringLiteral("Sends the AI request"), {K::Send})
                 << l.line(QStringLiteral("Cancels the AI request"), {K::Cancel});
        cards << ai;
    }
    return cards;
}

QList<CheatSheetEntry> cheatSheetCards(const data::AppSettings &settings, bool isScript)
{
    const GrammarConfig config = grammarConfigFrom(settings);
    QList<CheatSheetEntry> cards = cheatSheet(config, isScript);
    const Lines l(config);
    // Full mode shows all eight examples, any other mode six.
    const int count = settings.aiMode == ai::AiMode::Full ? int(std::size(examples)) : editingExamples;
    for (CheatSheetEntry &card : cards) {
        // The card is found by its kind, not its position, so reordering the cards does not
        // matter.
        if (card.card != CheatCard::Ai)
            continue;
        QList<CheatLine> lines;
        for (int i = 0; i < count; ++i)
            lines << CheatLine{l.command(QString::fromUtf16(examples[i].request)),
                               QString::fromUtf16(examples[i].meaning)};
        // The examples go ahead of the five command lines already there, which makes thirteen
        // lines in full mode and eleven otherwise.
        card.lines = lines + card.lines;
    }
    return cards;
}

} // namespace tolvi::dictation

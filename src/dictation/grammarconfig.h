#pragma once

#include "common/json/json.h"
#include "dictation/commandkind.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace tolvi::data {
struct AppSettings;
}

namespace tolvi::dictation {

// What the writer says to the voice-command grammar: the prefix before every
// command, the phrases of each command and shortcut, the verbatim word and
// two switches. Every command and shortcut kind always has a phrase list
// (possibly empty); texts are kept as entered and normalised only by the
// parser.
class GrammarConfig
{
public:
    using CommandWords = QMap<CommandKind, QStringList>;
    using ShortcutWords = QMap<ShortcutKind, QStringList>;

    // Partial maps are filled from the defaults, kind by kind:
    // GrammarConfig({.prefix = u"okay"_s, .commandWords = {{CommandKind::Undo, {}}}}).
    struct Options
    {
        QString prefix = QStringLiteral("edit");
        CommandWords commandWords = {};
        ShortcutWords shortcutWords = {};
        QString verbatimWord = QStringLiteral("verbatim");
        bool automaticPunctuation = true;
        bool aiEnabled = false;
    };

    GrammarConfig();
    explicit GrammarConfig(Options options);

    static QStringList defaultPhrases(CommandKind kind);
    static QStringList defaultPhrases(ShortcutKind kind);

    const QString &prefix() const { return m_prefix; }
    const QStringList &commandWords(CommandKind kind) const { return m_commandWords[int(kind)]; }
    const QStringList &shortcutWords(ShortcutKind kind) const { return m_shortcutWords[int(kind)]; }
    // Every kind, in enumeration order.
    CommandWords commandWords() const;
    ShortcutWords shortcutWords() const;
    const QString &verbatimWord() const { return m_verbatimWord; }
    bool automaticPunctuation() const { return m_automaticPunctuation; }
    bool aiEnabled() const { return m_aiEnabled; }

    // The given entries laid over the current lists, kind by kind; the
    // verbatim word and both switches are carried over.
    GrammarConfig copyWith(std::optional<QString> prefix, const CommandWords &commandWords = {},
                           const ShortcutWords &shortcutWords = {}) const;
    GrammarConfig withAutomaticPunctuation(bool on) const;
    GrammarConfig withAiEnabled(bool on) const;

    // "prefix", "commandWords", "shortcutWords", "verbatimWord",
    // "automaticPunctuation", "aiEnabled", in this order, the word maps in
    // enumeration order. Stored as compact text (toJsonText).
    json::Object toJson() const;
    QString toJsonText() const;
    // Missing or mistyped values take their defaults; a phrase list that is
    // an array keeps every element (a non-text one as its text form, 5 as
    // "5", null as "null"); keys that name no kind are ignored.
    static GrammarConfig fromJson(const json::Object &object);

    friend bool operator==(const GrammarConfig &, const GrammarConfig &) = default;

private:
    QString m_prefix;
    std::array<QStringList, commandKindCount> m_commandWords;
    std::array<QStringList, shortcutKindCount> m_shortcutWords;
    QString m_verbatimWord;
    bool m_automaticPunctuation = true;
    bool m_aiEnabled = false;
};

size_t qHash(const GrammarConfig &config, size_t seed = 0);

// The configuration in force: the stored "grammarConfig" text read with
// fromJson (the defaults when it is absent, is not JSON or holds no object),
// with automatic punctuation taken from the settings and the AI commands on
// unless the AI mode is off. The switches inside the stored text never count.
GrammarConfig grammarConfigFrom(const data::AppSettings &settings);

} // namespace tolvi::dictation

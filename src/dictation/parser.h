#pragma once

#include "dictation/command.h"
#include "dictation/grammarconfig.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <variant>

namespace tolvi::dictation {

struct TextContext
{
    QString textBefore; // the flat text before the caret; empty without an editor
    bool operator==(const TextContext &) const = default;
};

// The only memory between utterances; the caller keeps it and passes it back.
struct GrammarState
{
    bool quoteOpen = false;
    bool operator==(const GrammarState &) const = default;
};

// Replace the replaceBack characters before the caret (fewer when there are
// fewer) by text.
struct InsertText
{
    QString text;
    int replaceBack = 0;
    bool operator==(const InsertText &) const = default;
};

struct RunCommand
{
    Command command;
    bool operator==(const RunCommand &) const = default;
};

// The utterance began with the prefix but matched no command; text is what
// followed the prefix, as spoken.
struct UnmatchedEdit
{
    QString text;
    bool operator==(const UnmatchedEdit &) const = default;
};

// Close to a command phrase: text is the utterance formatted as dictation,
// phrase the suggestion as the writer would say it.
struct NearMiss
{
    QString text;
    QString phrase;
    Command command;
    bool operator==(const NearMiss &) const = default;
};

using VoiceAction = std::variant<InsertText, RunCommand, UnmatchedEdit, NearMiss>;

struct GrammarResult
{
    QList<VoiceAction> actions; // none or one
    GrammarState state;
    bool operator==(const GrammarResult &) const = default;
};

// One final utterance to at most one action. Pure apart from a small cache of
// the last compiled configuration (per thread). Never throws.
GrammarResult parseUtterance(QStringView utterance, const GrammarConfig &config, const TextContext &context,
                             const GrammarState &state);

// A screenplay scene heading from spoken words: "INT. KITCHEN – NIGHT".
QString sceneHeadingText(const QStringList &words);

} // namespace tolvi::dictation

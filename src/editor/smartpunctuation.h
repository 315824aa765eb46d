#pragma once

#include "editor/kit/edit.h"
#include "editor/kit/reactions.h"

#include <QChar>

#include <functional>
#include <optional>

namespace tolvi::editor {

// Whether typed quotes and double hyphens are turned into curly quotes and
// dashes. Process-wide and replaceable (the application sets it from the
// settings); read at every transaction, so a change counts from the next
// keystroke. Initially always true. UI thread only.
extern std::function<bool()> smartPunctuationEnabled;

// The curly form of a straight quote (U+0022 or U+0027): opening at the start
// or after white space, an opening bracket, a dash, a hyphen or an opening
// curly quote; closing otherwise.
QChar curlQuote(QChar quote, std::optional<QChar> before);

// One typed straight quote becomes curly, the caret staying after it; a
// pasted text is left alone.
class SmartQuotesReaction : public kit::EditReaction
{
public:
    void react(kit::EditContext &context, kit::Editor &editor, const QList<kit::ChangeEvent> &changes) const override;
};

// The component's two-hyphen dash, only while the switch is on.
class SmartDashReaction : public kit::DashConversionReaction
{
public:
    void react(kit::EditContext &context, kit::Editor &editor, const QList<kit::ChangeEvent> &changes) const override;
};

} // namespace tolvi::editor

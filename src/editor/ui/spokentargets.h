#pragma once

#include "editor/spokenmarks.h"

#include "voices/speechmarkup.h"

#include <QRegularExpression>
#include <QString>

#include <optional>

class QLineEdit;
class QWidget;

namespace tolvi::editor {

// What the say-it-as and pronounce-as commands act on, and the sound-tag
// insertion of the say-it-as field. `context` is any widget of the Write
// screen; the editor holder is found through its Providers.

// A field's text with the caret after an insertion.
struct FieldEdit
{
    QString text;
    int caret = 0;

    bool operator==(const FieldEdit &) const = default;
};

// The tag put in place of [selectionStart, selectionEnd) of `text`, a blank
// on either side where a word would otherwise touch it; an invalid selection
// (below 0) inserts at the end.
FieldEdit insertSound(const QString &text, int selectionStart, int selectionEnd, voices::SpeechSound sound);
// The same on a field: its text and caret become the result.
void insertSound(QLineEdit &field, voices::SpeechSound sound);

// One word: letters, digits, either apostrophe and hyphens, nothing else.
// Compiled on first use.
const QRegularExpression &oneWord();

bool canSayItAs(const QWidget *context);
// The spoken target when its text, trimmed, is one word.
std::optional<SpokenTarget> pronounceTarget(const QWidget *context);
bool canPronounceAs(const QWidget *context);

} // namespace tolvi::editor

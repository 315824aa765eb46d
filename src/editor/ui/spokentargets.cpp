/*
 * Puts sound tags into text and tells whether there are spoken words to act on. The insertion is
 * plain string work, with a thin wrapper that carries its result into a line edit. The checks look
 * the editor up afresh on each call, so their answer follows its current state.
 */
#include "spokentargets.h"

#include "editor/state/editorbloc.h"

#include "common/providers.h"

#include <QLineEdit>

namespace tolvi::editor {

FieldEdit insertSound(const QString &text, int selectionStart, int selectionEnd, voices::SpeechSound sound)
{
    const QString tag = voices::info(sound).tag.toString();
    if (selectionStart < 0 || selectionEnd < 0 || selectionStart > text.size() || selectionEnd > text.size())
        selectionStart = selectionEnd = int(text.size());
    const int from = std::min(selectionStart, selectionEnd);
    const int to = std::max(selectionStart, selectionEnd);
    const QString before = text.left(from);
    const QString after = text.mid(to);
    // For "well then" with the caret at 4, a blank goes before the tag and none after it, since "
    // then" brings its own.
    const QString lead = !before.isEmpty() && !before.back().isSpace() ? QStringLiteral(" ") : QString();
    const QString trail = !after.isEmpty() && !after.front().isSpace() ? QStringLiteral(" ") : QString();
    const QString inserted = lead + tag + trail;
    return {before + inserted + after, int(before.size() + inserted.size())};
}

void insertSound(QLineEdit &field, voices::SpeechSound sound)
{
    int start = field.cursorPosition(), end = start;
    if (field.hasSelectedText()) {
        start = field.selectionStart();
        end = field.selectionEnd();
    }
    const FieldEdit edit = insertSound(field.text(), start, end, sound);
    // setText() moves the cursor to the end, so the caret is set after it.
    field.setText(edit.text);
    field.setCursorPosition(edit.caret);
}

const QRegularExpression &oneWord()
{
    static const QRegularExpression pattern(QStringLiteral("^[\\p{L}\\p{N}\u2019'\\-]+$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

namespace {

// Null without Providers, a bloc or an editor. The pointer is borrowed from the bloc's state and
// must not be kept.
EditorOps *opsOf(const QWidget *context)
{
    auto *providers = Providers::of(context);
    auto *bloc = providers ? providers->find<EditorBloc>() : nullptr;
    return bloc ? bloc->state().ops.get() : nullptr;
}

} // namespace

bool canSayItAs(const QWidget *context)
{
    EditorOps *ops = opsOf(context);
    return ops && SpokenOps(*ops).spokenTarget().has_value();
}

std::optional<SpokenTarget> pronounceTarget(const QWidget *context)
{
    EditorOps *ops = opsOf(context);
    if (!ops)
        return std::nullopt;
    auto target = SpokenOps(*ops).spokenTarget();
    // Only the test trims: the target returned keeps its text as it was.
    if (!target || !oneWord().match(target->text.trimmed()).hasMatch())
        return std::nullopt;
    return target;
}

bool canPronounceAs(const QWidget *context)
{
    return pronounceTarget(context).has_value();
}

} // namespace tolvi::editor

#pragma once

#include "editor/state/editorstate.h"

#include <QList>
#include <QString>

#include <optional>

class QWidget;

namespace tolvi::editor {

// A menu entry about AI marks: what it reads, the value the menu returns and
// its key.
struct AiMarkEntry
{
    QString text;
    QString value;
    QString key;
    // Every entry of these menus is this high.
    static constexpr int height = 48;

    bool operator==(const AiMarkEntry &) const = default;
};

// The menu entries about the paragraphs the assistant wrote, and what they
// do. `context` is any widget of the Write screen: the editor holder and the
// settings are found through its Providers. The marks change only through the
// holder's events.
class AiMarkActions
{
public:
    // The value prefix of "remove this paragraph's mark".
    static inline const QString donePrefix = QStringLiteral("aiMark.done:");
    static inline const QString nextValue = QStringLiteral("aiMark.next");

    // AI marks show when the AI mode is not off and the marks setting is on.
    static bool visible(const QWidget *context);
    static std::optional<QString> markedParagraph(const EditorState &state, const QString &nodeId);
    static std::optional<QString> markedAtCaret(const EditorState &state);
    // Document order.
    static QList<QString> markedNodes(const EditorState &state);
    static QString nextLabel(int count);
    static QList<AiMarkEntry> entries(const QWidget *context, const EditorState &state,
                                      const std::optional<QString> &nodeId = std::nullopt);
    // True when `value` was an AI-mark value and has been carried out.
    static bool handle(QWidget *context, const QString &value, QWidget *focus = nullptr);
    static void goToNext(const EditorState &state, QWidget *focus = nullptr);
};

} // namespace tolvi::editor

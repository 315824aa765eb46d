#pragma once

#include "textstyle.h"

#include "editor/kit/attribution.h"
#include "common/theme/tolvicolors.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tolvi::editor {

// One block rule: which blocks it applies to and the properties it sets; a
// property left unset keeps what earlier rules gave.
struct BlockRule
{
    enum class Applies { EveryBlock, BlockType, LastBlock };
    Applies applies = Applies::EveryBlock;
    QString blockType; // for Applies::BlockType, as the document mapping names it

    std::optional<double> left, right, top, bottom; // logical pixels
    std::optional<double> maxWidth;

    std::optional<TextStyle> textStyle; // the whole style (the first rule's base)
    std::optional<double> sizeFactor;   // on the base font size
    std::optional<int> weight;
    std::optional<double> lineHeight;
    std::optional<TextAlignment> alignment;
    std::optional<quint32> color;
    std::optional<double> letterSpacing;
    std::optional<bool> capitals;

    bool matches(const QString &type, bool isLast) const;
};

// What one block is laid out with, all rules merged.
struct BlockStyle
{
    double left = 0, right = 0, top = 0, bottom = 0;
    std::optional<double> maxWidth;
    TextStyle text;

    bool operator==(const BlockStyle &) const = default;
};

// The look of the open document: block rules in order (a later matching rule
// overrides the properties it sets; insets merge side by side) and the styler
// of the marks on runs of text.
struct EditorStylesheet
{
    QList<BlockRule> rules;
    // The marks on a run and its block's text style to the run's style.
    std::function<TextStyle(const QList<kit::Attribution> &marks, const TextStyle &blockStyle)> inlineStyler;
    double baseFontSize = 0;

    // blockType "paragraph" for a node without one.
    BlockStyle blockStyle(const QString &blockType, bool isLastBlock) const;
};

// Colours: ink for text, muted (the faint dictation text at 60 % opacity),
// success behind rendered audio and warning behind the reading mark.
EditorStylesheet buildEditorStylesheet(const shell::TolviColors &palette, bool isScript, bool speakerColours,
                                       double fontScale);

} // namespace tolvi::editor

/*
 * Builds the look of the editor as data and resolves it block by block. buildEditorStylesheet
 * fills an ordered rule list from the palette and font scale, and blockStyle later folds the
 * matching rules into one style. The inlineStyler takes a block's text style as its start and
 * layers the marks of a run on top. Order carries the meaning in both: a later rule or mark
 * overrides what came before.
 */
#include "editorstylesheet.h"

#include "attributions.h"
#include "speakermarks.h"
#include "spokenmarks.h"

#include <algorithm>

namespace tolvi::editor {

// type counts only for BlockType rules and isLast only for LastBlock, so one block can match
// several rules at once.
bool BlockRule::matches(const QString &type, bool isLast) const
{
    switch (applies) {
    case Applies::EveryBlock:
        return true;
    case Applies::BlockType:
        return type == blockType;
    case Applies::LastBlock:
        return isLast;
    }
    return false;
}

// A last "character" block starts with 24 on both sides, gets left 120 and top 16 from its type
// rule and bottom 160 from the last-block rule; right stays 24.
BlockStyle EditorStylesheet::blockStyle(const QString &blockType, bool isLastBlock) const
{
    BlockStyle out;
    for (const BlockRule &r : rules) {
        if (!r.matches(blockType, isLastBlock))
            continue;
        out.left = r.left.value_or(out.left);
        out.right = r.right.value_or(out.right);
        out.top = r.top.value_or(out.top);
        out.bottom = r.bottom.value_or(out.bottom);
        // Copied as an optional, so a block that no rule limits stays without a maximum width.
        if (r.maxWidth)
            out.maxWidth = r.maxWidth;
        // The whole style goes in before the single properties, which it would otherwise overwrite
        // within the same rule.
        if (r.textStyle)
            out.text = *r.textStyle;
        // The factor multiplies the base size, not the size reached so far, so factors of several
        // rules do not compound: header1 at scale 1 gets 18 * 1.45 = 26.1.
        if (r.sizeFactor)
            out.text.pixelSize = baseFontSize * *r.sizeFactor;
        out.text.weight = r.weight.value_or(out.text.weight);
        out.text.lineHeight = r.lineHeight.value_or(out.text.lineHeight);
        out.text.alignment = r.alignment.value_or(out.text.alignment);
        out.text.color = r.color.value_or(out.text.color);
        out.text.letterSpacing = r.letterSpacing.value_or(out.text.letterSpacing);
        out.text.capitals = r.capitals.value_or(out.text.capitals);
    }
    return out;
}

namespace {

BlockRule typeRule(const char16_t *type)
{
    BlockRule r;
    r.applies = BlockRule::Applies::BlockType;
    r.blockType = QString::fromUtf16(type);
    return r;
}

bool has(const QList<kit::Attribution> &marks, const kit::Attribution &a)
{
    return marks.contains(a);
}

} // namespace

EditorStylesheet buildEditorStylesheet(const shell::TolviColors &palette, bool isScript, bool speakerColours,
                                       double fontScale)
{
    EditorStylesheet sheet;
    sheet.baseFontSize = 18 * fontScale;
    TextStyle base;
    base.family = isScript ? QStringLiteral("monospace") : QStringLiteral("Literata");
    base.pixelSize = sheet.baseFontSize;
    base.color = palette.ink;
    base.lineHeight = 1.55;

    BlockRule every;
    every.left = 24;
    every.right = 24;
    every.maxWidth = 680;
    every.textStyle = base;
    // Has to stay first, since its textStyle would wipe the weight, colour or size set by a rule
    // before it.
    sheet.rules.append(every);

    BlockRule r = typeRule(u"paragraph");
    r.top = 14;
    sheet.rules.append(r);

    r = typeRule(u"header1");
    r.top = 28;
    r.bottom = 6;
    r.sizeFactor = 1.45;
    r.weight = 700;
    r.lineHeight = 1.25;
    sheet.rules.append(r);

    r = typeRule(u"header2");
    r.top = 24;
    r.bottom = 4;
    r.sizeFactor = 1.25;
    r.weight = 700;
    r.lineHeight = 1.3;
    sheet.rules.append(r);

    r = typeRule(u"header3");
    r.top = 20;
    r.sizeFactor = 1.1;
    r.weight = 700;
    sheet.rules.append(r);

    r = typeRule(u"sceneBreak");
    r.top = 22;
    r.bottom = 8;
    r.alignment = TextAlignment::Center;
    r.color = palette.muted;
    r.letterSpacing = 6;
    sheet.rules.append(r);

    // The four kinds a script file keeps in capitals show in capitals while
    // their text keeps the letters typed, so a line turned into dialogue or
    // action has them back.
    r = typeRule(u"sceneHeading");
    r.top = 24;
    r.weight = 700;
    r.capitals = true;
    sheet.rules.append(r);

    r = typeRule(u"action");
    r.top = 12;
    sheet.rules.append(r);

    r = typeRule(u"character");
    r.left = 120;
    r.top = 16;
    r.capitals = true;
    sheet.rules.append(r);

    r = typeRule(u"parenthetical");
    r.left = 90;
    sheet.rules.append(r);

    r = typeRule(u"dialogue");
    r.left = 60;
    r.right = 40;
    sheet.rules.append(r);

    r = typeRule(u"transition");
    r.top = 16;
    r.alignment = TextAlignment::End;
    r.capitals = true;
    sheet.rules.append(r);

    r = typeRule(u"shot");
    r.top = 16;
    r.weight = 600;
    r.capitals = true;
    sheet.rules.append(r);

    // Appended after the type rules so its bottom replaces theirs, such as the 6 of header1.
    BlockRule last;
    last.applies = BlockRule::Applies::LastBlock;
    last.bottom = 160;
    sheet.rules.append(last);

    // Plain copies captured by value, so the styler can outlive the palette passed in.
    const quint32 ink = palette.ink;
    const quint32 positive = palette.success;
    const quint32 highlight = palette.warning;
    const quint32 inkFaint = withOpacity(palette.muted, 0.6);
    sheet.inlineStyler = [=](const QList<kit::Attribution> &marks, const TextStyle &blockStyle) {
        TextStyle s = blockStyle;
        if (has(marks, kit::attributions::bold()))
            s.weight = 700;
        if (has(marks, kit::attributions::italics()))
            s.italic = true;
        s = applySpeakerStyle(marks, s, speakerColours);
        s = applySpokenStyle(marks, s, ink);
        if (has(marks, renderedAttribution(0)))
            s.background = withOpacity(positive, 0.04);
        else if (has(marks, renderedAttribution(1)))
            s.background = withOpacity(positive, 0.08);
        // Replaces the background set above, so a run with both a rendered and the reading mark
        // shows only the highlight at 0.22.
        if (has(marks, readingAttribution()))
            s.background = withOpacity(highlight, 0.22);
        // Comes last so its faint colour replaces any set by the speaker or spoken steps.
        if (has(marks, partialAttribution())) {
            s.italic = true;
            s.color = inkFaint;
        }
        return s;
    };
    return sheet;
}

} // namespace tolvi::editor

/*
 * Works out which script element a paragraph is from its text, its RTF layout and the kind before
 * it. ParagraphLayout::apply() carries a layout through a fragment, and scriptKind() then goes
 * through ordered rules, one set for stage plays and one for screenplays, where the first rule
 * that fits decides. Its result serves as `previous` for the next paragraph, so paragraphs are to
 * be classified in order. nameAndLine() splits a cue and speech that share a line.
 */
#include "scriv/scriptlayout.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"

#include <QRegularExpression>
#include <ostream>

namespace tolvi::scriv {

using format::ParagraphKind;

namespace {

const QRegularExpression &layoutWords()
{
    // The lookahead keeps longer control words out: "\lin720" is not read as \li, because a letter
    // follows.
    static const QRegularExpression re = text::ecmaRegex(uR"re(\\(pard|li|ri|sb|fi|q[lrcj])(-?\d+)?(?![a-z]))re");
    return re;
}
const QRegularExpression &actOrScene()
{
    static const QRegularExpression re = text::ecmaRegex(uR"re(^(ACT|SCENE|SC\.?)\b)re", u"i");
    return re;
}
const QRegularExpression &sceneHeading()
{
    // The dot or space after the prefix is required, so "INT. HOUSE" is a heading and "INTO THE
    // WOODS" is not.
    static const QRegularExpression re = text::ecmaRegex(uR"re(^(INT|EXT|EST|INT\.?/EXT|I/E)[ .])re", u"i");
    return re;
}
const QRegularExpression &transition()
{
    static const QRegularExpression re =
        text::ecmaRegex(uR"re((TO:|FADE OUT\.?|FADE TO BLACK\.?|CUT TO BLACK\.?)$)re");
    return re;
}

bool isUpper(QStringView text)
{
    // At least one ASCII letter is needed; otherwise "1984" or an empty text would count as
    // capitals, being equal to its own upper case.
    bool letter = false;
    for (QChar c : text) {
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) {
            letter = true;
            break;
        }
    }
    return letter && text == text.toString().toUpper();
}

std::optional<ParagraphKind> stagePlayUs(const QString &text, const ParagraphLayout &l)
{
    const bool upper = isUpper(text);
    if (l.align == u'r' && upper)
        return ParagraphKind::Transition;
    if (l.li < 600)
        return std::nullopt;
    // This test comes before the plain 3600 one below, which would otherwise take the same
    // paragraph and make a capitalised heading a character cue.
    if (l.li >= 3600 && l.ri < 0)
        return upper ? ParagraphKind::SceneHeading : ParagraphKind::Action;
    if (l.li >= 3600)
        return upper ? ParagraphKind::Character : ParagraphKind::Action;
    if (l.li >= 2400)
        return l.sb <= 0 ? ParagraphKind::Parenthetical : ParagraphKind::Action;
    // A left indent of 720 with no first-line indent is dialogue. One of 1440 lies between the two
    // bands, so the result is empty and scriptKind() goes on to judge by the text.
    if (((l.li >= 600 && l.li <= 1000) || (l.li >= 1800 && l.li <= 2399)) && l.fi == 0)
        return ParagraphKind::Dialogue;
    return std::nullopt;
}

} // namespace

ParagraphLayout ParagraphLayout::apply(QStringView rtfFragment) const
{
    ParagraphLayout out = *this;
    QRegularExpressionMatchIterator it = layoutWords().globalMatch(rtfFragment);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QStringView word = m.capturedView(1);
        const int n = m.capturedView(2).toInt(); // 0 when absent or out of range
        if (word == u"pard") {
            // \pard drops everything gathered so far, the alignment included, so words before it
            // in the fragment have no effect.
            out = ParagraphLayout{};
        } else if (word == u"li") {
            out.li = n;
        } else if (word == u"ri") {
            out.ri = n;
        } else if (word == u"sb") {
            out.sb = n;
        } else if (word == u"fi") {
            out.fi = n;
        } else {
            // What remains is ql, qr, qc or qj, whose second letter is the alignment.
            out.align = word[1].unicode();
        }
    }
    return out;
}

ParagraphKind scriptKind(QStringView rawText, const ParagraphLayout &layout, ScriptStyle style,
                         std::optional<ParagraphKind> previous)
{
    const QString text = text::trim(rawText);
    const bool afterCue = previous == ParagraphKind::Character || previous == ParagraphKind::Parenthetical
        || previous == ParagraphKind::Dialogue;
    const bool bracketed = text.startsWith(u'(') && text.endsWith(u')');
    const bool upper = isUpper(text);

    if (style == ScriptStyle::StagePlay) {
        const std::optional<ParagraphKind> k = stagePlayUs(text, layout);
        if (k == ParagraphKind::Dialogue && afterCue && bracketed)
            return ParagraphKind::Parenthetical;
        if (k)
            return *k;
        if (bracketed && previous == ParagraphKind::Character)
            return ParagraphKind::Parenthetical;
        // Must come before the cue rule: "ACT ONE" is short and in capitals and would otherwise be
        // a character.
        if (upper && actOrScene().match(text).hasMatch())
            return ParagraphKind::SceneHeading;
        if (upper && text.size() <= 40 && !text.endsWith(u'.'))
            return ParagraphKind::Character;
        if (previous == ParagraphKind::Character || previous == ParagraphKind::Parenthetical)
            return ParagraphKind::Dialogue;
        return ParagraphKind::Action;
    }

    // Tested ahead of the indents, since a bracketed line at 2000 twips would otherwise be
    // dialogue.
    if (bracketed && afterCue)
        return ParagraphKind::Parenthetical;
    if (layout.align == u'r')
        return ParagraphKind::Transition;
    if (upper && transition().match(text).hasMatch())
        return ParagraphKind::Transition;
    if (layout.li >= 3000)
        return upper ? ParagraphKind::Character : ParagraphKind::Dialogue;
    if (layout.li >= 1800)
        return ParagraphKind::Dialogue;
    if (sceneHeading().match(text).hasMatch())
        return ParagraphKind::SceneHeading;
    // 480 twips are 24 points; such a gap above a short line in capitals marks a heading without
    // INT or EXT.
    if (upper && layout.sb >= 480 && text.size() <= 60)
        return ParagraphKind::SceneHeading;
    return ParagraphKind::Action;
}

QString withoutNameColon(QStringView text)
{
    QString out = text::trim(text);
    if (out.endsWith(u':')) {
        out.chop(1);
        while (out.endsWith(u' '))
            out.chop(1);
    }
    return out;
}

std::optional<std::pair<QString, QString>> nameAndLine(QStringView text)
{
    const qsizetype tab = text.indexOf(u'\t');
    if (tab <= 0)
        return std::nullopt;
    const QString name = withoutNameColon(text.first(tab));
    const QString line = text::trim(text.sliced(tab + 1));
    // "ANNA:", a tab and "Come in." give ANNA and "Come in."; "ACT ONE" before a tab is refused as
    // a heading.
    if (name.isEmpty() || line.isEmpty() || !isUpper(name) || name.size() > 40
        || actOrScene().match(name).hasMatch())
        return std::nullopt;
    return std::pair{name, line};
}

std::ostream &operator<<(std::ostream &os, ScriptStyle style)
{
    return os << (style == ScriptStyle::Screenplay ? "ScriptStyle.screenplay" : "ScriptStyle.stagePlay");
}

} // namespace tolvi::scriv

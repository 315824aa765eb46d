/*
 * Turns a manuscript into Fountain text: a title page, a blank line, then the blocks of its
 * documents as lines gathered in one list and joined at the end. Script blocks go through
 * scriptLines, which adds a forcing mark such as "!", "@" or "." where the bare text would be read
 * as another kind of element. Blank lines carry meaning in Fountain, so exportFountain keeps a cue
 * and its speech on adjoining lines and separates other blocks by a blank one. Scene breaks write
 * nothing.
 */
#include "textwriters.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"
#include "emphasis.h"
#include "export_p.h"
#include "exporttext.h"

#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace tolvi::exporting {

using detail::isAllCaps;
using detail::matches;
using detail::sceneHeadingPrefix;

namespace {

bool isGrouped(ScriptElementKind kind)
{
    return kind == ScriptElementKind::Character || kind == ScriptElementKind::Parenthetical
        || kind == ScriptElementKind::Dialogue;
}

QString escapeFountain(QStringView value)
{
    QString out;
    out.reserve(value.size() + 4);
    for (QChar c : value) {
        // A literal star in "5 * 3" becomes "\*", so it does not open emphasis when the file is
        // read back.
        if (c == u'\\' || c == u'*' || c == u'_')
            out += u'\\';
        out += c;
    }
    return out;
}

QString actionLine(const QString &line)
{
    // These first characters are Fountain's own marks. "#3 opens" becomes "!#3 opens"; a line that
    // already starts with "!" gets a second one, so its own survives the reader.
    static const QRegularExpression forced = text::ecmaRegex(u"^[.!@~>#=\\[]");
    if (isAllCaps(line) || matches(forced, line) || matches(sceneHeadingPrefix(), line))
        return u'!' + line;
    return line;
}

QString sceneLine(const QString &value)
{
    // The prefix is tested on the capitals that will be written. Text it does not match gets a
    // leading ".", which forces a scene heading.
    const QString t = text::trim(value).toUpper();
    return matches(sceneHeadingPrefix(), t) ? t : u'.' + t;
}

QString trimRightRegexSpace(const QString &line)
{
    qsizetype end = line.size();
    while (end > 0 && text::isRegexSpace(line[end - 1].unicode()))
        --end;
    return line.left(end);
}

// `spoken`: a character cue has its dialogue or parenthetical right under it.
QStringList scriptLines(ScriptElementKind kind, const QString &value, bool spoken)
{
    const QString t = text::trim(value);
    switch (kind) {
    case ScriptElementKind::SceneHeading:
        return {sceneLine(t)};
    case ScriptElementKind::Action: {
        QStringList lines;
        // Lines inside an action keep their indentation and lose only trailing space. Empty ones
        // stay empty, since a mark would turn them into text.
        for (const QString &line : t.split(u'\n')) {
            const QString l = trimRightRegexSpace(line);
            lines << (l.isEmpty() ? l : actionLine(l));
        }
        return lines;
    }
    case ScriptElementKind::Character: {
        // A cue is read as one only with its speech under it; a lone cue
        // between blank lines would come back as a shot.
        const QString up = t.toUpper();
        return {isAllCaps(up) && spoken ? up : u'@' + up};
    }
    case ScriptElementKind::Dialogue: {
        QStringList lines;
        for (const QString &line : t.split(u'\n'))
            lines << text::trim(line);
        return lines;
    }
    case ScriptElementKind::Parenthetical:
        return {wrapParens(t)};
    case ScriptElementKind::Transition: {
        const QString up = t.toUpper();
        // "CUT TO:" reads as a transition by its ending; "FADE OUT." does not and becomes "> FADE
        // OUT.".
        return {up.endsWith(u"TO:") ? up : QStringLiteral("> ") + up};
    }
    case ScriptElementKind::Shot: {
        const QString up = t.toUpper();
        // A shot is a bare line in capitals. One that would pass for a scene heading or a
        // transition, such as "SMASH TO:", is forced to action instead.
        return {matches(sceneHeadingPrefix(), up) || up.endsWith(u"TO:") ? u'!' + up : up};
    }
    case ScriptElementKind::ActHeading:
        return {u'>' + t.toUpper() + u'<'};
    }
    return {t};
}

} // namespace

QString exportFountain(const ExportManuscript &m)
{
    QStringList lines;
    auto addBlank = [&] {
        if (!lines.isEmpty() && !lines.last().isEmpty())
            lines << QString();
    };
    lines << QStringLiteral("Title: ") + m.title << QStringLiteral("Credit: Written by");
    if (m.author && !m.author->isEmpty())
        lines << QStringLiteral("Author: ") + *m.author;
    lines << QString();

    for (const ExportDocument &doc : m.documents) {
        // A flag beside the kind rather than std::optional: GCC 12 reports the
        // optional's payload as maybe-uninitialised here.
        bool hasLast = false;
        ScriptElementKind last = ScriptElementKind::Character;
        for (qsizetype i = 0; i < doc.blocks.size(); ++i) {
            const ExportBlock &block = doc.blocks[i];
            if (const auto *s = std::get_if<ScriptBlock>(&block)) {
                // Speech joins the cue or speech before it without a blank line. A new cue is
                // never attached, so it starts a group of its own.
                const bool attached = isGrouped(s->kind) && s->kind != ScriptElementKind::Character && hasLast
                    && isGrouped(last);
                if (!attached)
                    addBlank();
                qsizetype after = i + 1;
                // Scene breaks write no line, so a cue and the speech beyond a break still end up
                // adjacent, and the cue counts as spoken.
                while (after < doc.blocks.size() && std::holds_alternative<SceneBreakBlock>(doc.blocks[after]))
                    ++after;
                const auto *next = after < doc.blocks.size() ? std::get_if<ScriptBlock>(&doc.blocks[after]) : nullptr;
                const bool spoken = next && isGrouped(next->kind) && next->kind != ScriptElementKind::Character;
                lines << scriptLines(s->kind, s->text, spoken);
                last = s->kind;
                hasLast = true;
            } else if (const auto *p = std::get_if<ParagraphBlock>(&block)) {
                addBlank();
                lines << renderEmphasis(p->runs, escapeFountain);
                // Forgetting the last script block makes dialogue after a paragraph start behind a
                // blank line.
                hasLast = false;
            } else if (const auto *h = std::get_if<HeadingBlock>(&block)) {
                // Centred, as an act heading: that is how a heading reads back.
                addBlank();
                lines << scriptLines(ScriptElementKind::ActHeading, h->text, false);
                hasLast = false;
            }
        }
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.join(u'\n') + u'\n';
}

} // namespace tolvi::exporting

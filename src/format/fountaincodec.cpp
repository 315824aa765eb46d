#include "fountaincodec.h"

#include "codectext_p.h"
#include "ids.h"

#include <QSet>

#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace tolvi::format {

namespace {

// "^(INT|EXT|EST|INT\./EXT|INT/EXT|I/E)[ .]" without regard to case ("INT./EXT"
// is covered by "INT" and its full stop). Case-blind as Unicode folding is:
// the long s folds to s.
bool isSceneHeading(QStringView t)
{
    static constexpr QStringView prefixes[] = {u"INT", u"EXT", u"EST", u"INT/EXT", u"I/E"};
    const auto same = [](QChar a, char16_t upper) {
        const char16_t c = a.unicode();
        if (upper == u'S' && c == 0x017F)
            return true;
        return c == upper || (upper >= u'A' && upper <= u'Z' && c == upper + 32);
    };
    for (QStringView p : prefixes) {
        if (t.size() <= p.size())
            continue;
        bool ok = true;
        for (qsizetype i = 0; ok && i < p.size(); ++i)
            ok = same(t[i], p[i].unicode());
        if (ok && (t[p.size()] == u' ' || t[p.size()] == u'.'))
            return true;
    }
    return false;
}

bool isAllCaps(QStringView t)
{
    if (t.toString().toUpper() != t)
        return false;
    for (QChar c : t) {
        if (c >= u'A' && c <= u'Z')
            return true;
    }
    return false;
}

struct Classified
{
    ParagraphKind kind;
    QString text;
};

Classified classify(const QString &t)
{
    if (t == u"===")
        return {ParagraphKind::SceneBreak, {}};
    if (t.startsWith(u'!'))
        return {ParagraphKind::Action, t.mid(1)};
    if (t.startsWith(u'.') && !t.startsWith(u".."))
        return {ParagraphKind::SceneHeading, t.mid(1)};
    if (isSceneHeading(t))
        return {ParagraphKind::SceneHeading, t};
    if (t.startsWith(u"> "))
        return {ParagraphKind::Transition, t.mid(2)};
    if (t.endsWith(u"TO:") && t.toUpper() == t)
        return {ParagraphKind::Transition, t};
    QStringView rest;
    if (const int level = detail::headingLevel(t, &rest))
        return {ParagraphKind(int(ParagraphKind::Heading1) + level - 1), rest.toString()};
    return {ParagraphKind::Action, t};
}

struct Note
{
    QString text;
    std::optional<QString> id;
    std::optional<QString> kind;
};

// " \[\[p:([0-9a-z]{4,12})(?: ([a-zA-Z]+))?\]\]$"
Note stripNote(const QString &line)
{
    constexpr QStringView opening = u" [[p:";
    const Note none{line, std::nullopt, std::nullopt};
    if (!line.endsWith(u"]]"))
        return none;
    const qsizetype end = line.size() - 2;
    // With a kind name: letters after a space after the id.
    qsizetype k = end;
    while (k > 0 && line[k - 1].unicode() < 128 && line[k - 1].isLetter())
        --k;
    if (k < end && k > 0 && line[k - 1] == u' ') {
        const qsizetype open = detail::idBefore(line, k - 1, opening);
        if (open >= 0) {
            return {line.left(open), line.mid(open + opening.size(), k - 1 - open - opening.size()),
                    line.mid(k, end - k)};
        }
    }
    const qsizetype open = detail::idBefore(line, end, opening);
    if (open < 0)
        return none;
    return {line.left(open), line.mid(open + opening.size(), end - open - opening.size()), std::nullopt};
}

// What the reader makes of a cue line: it opens a dialogue block only in
// this form, and loses one leading "@".
bool readsAsCue(const QString &t)
{
    return isAllCaps(t) && !isSceneHeading(t) && !t.startsWith(u'!') && !t.startsWith(u'.')
        && !t.startsWith(u'@');
}

bool isWrappedInParens(QStringView t)
{
    return t.startsWith(u'(') && t.endsWith(u')');
}

// Whether the bracket opening `t` is the one closing it, as in "(a (b))" and
// not "(a) (b)".
bool isEnclosedInParens(QStringView t)
{
    if (t.size() < 2 || !isWrappedInParens(t))
        return false;
    int depth = 0;
    for (qsizetype i = 0; i + 1 < t.size(); ++i) {
        if (t[i] == u'(')
            ++depth;
        else if (t[i] == u')' && --depth == 0)
            return false;
    }
    return depth == 1;
}

// A parenthetical's own text: its brackets are the paragraph's, so every pair
// that encloses the whole text is dropped along with the spaces inside it.
// What comes out is its own form again, so a saved script reads back as it
// was written and the next save leaves its file alone.
QString parentheticalText(QStringView t)
{
    t = detail::trimmed(t);
    while (isEnclosedInParens(t))
        t = detail::trimmed(t.mid(1, t.size() - 2));
    return t.toString();
}

// Always one pair around the text, which the reader removes, so that "(a",
// "a)" and "(a) (b)" stay as they are.
QString parenthesised(const QString &t)
{
    return u'(' + parentheticalText(t) + u')';
}

bool readsBackAs(const QString &line, ParagraphKind kind, const QString &text)
{
    const Classified c = classify(line);
    return c.kind == kind && c.text == text;
}

// `inCueBlock`: the paragraph follows a character cue in one block of lines.
// `opensCueBlock`: a character paragraph that dialogue or a parenthetical follows.
QString writtenLine(const Paragraph &p, bool inCueBlock, bool opensCueBlock)
{
    const QString t = p.plainText().replace(QChar(0x2028), u' ');
    QString kindNote;
    QString line;
    switch (p.kind()) {
    case ParagraphKind::SceneHeading: {
        const QString up = t.toUpper();
        line = isSceneHeading(up) ? up : u'.' + up;
        if (!readsBackAs(line, ParagraphKind::SceneHeading, up)) {
            line = up;
            kindNote = u"sceneHeading"_s;
        }
        break;
    }
    case ParagraphKind::Character: {
        const QString up = t.toUpper();
        line = opensCueBlock && !readsAsCue(up) ? u'@' + up : up;
        break;
    }
    case ParagraphKind::Parenthetical:
        line = parenthesised(t);
        if (!inCueBlock)
            kindNote = u"parenthetical"_s;
        break;
    case ParagraphKind::Dialogue:
        line = t;
        if (!inCueBlock || isWrappedInParens(t))
            kindNote = u"dialogue"_s;
        break;
    case ParagraphKind::Transition: {
        const QString up = t.toUpper();
        line = up.endsWith(u"TO:") ? up : u"> "_s + up;
        if (!readsBackAs(line, ParagraphKind::Transition, up))
            line = u"> "_s + up;
        break;
    }
    case ParagraphKind::Heading1:
    case ParagraphKind::Heading2:
    case ParagraphKind::Heading3:
        line = QString(int(p.kind()), u'#') + u' ' + t;
        break;
    case ParagraphKind::SceneBreak:
        line = u"==="_s;
        break;
    case ParagraphKind::Shot:
        line = t.toUpper();
        kindNote = u"shot"_s;
        break;
    case ParagraphKind::Action:
    case ParagraphKind::Body:
        line = t;
        // Capitals and these leading marks would read as another element in
        // any Fountain reader; "!" and "===" would lose their first "!" or
        // read as a scene break in ours.
        if (!t.isEmpty()
            && (isAllCaps(t) || isSceneHeading(t) || t.startsWith(u'.') || t.startsWith(u'>')
                || t.startsWith(u'#') || t.startsWith(u'@') || t.startsWith(u'!') || t == u"==="
                || !readsBackAs(t, ParagraphKind::Action, t)))
            line = u'!' + t;
        break;
    }
    line += u" [[p:"_s + p.id();
    if (!kindNote.isEmpty())
        line += u' ' + kindNote;
    return line + u"]]"_s;
}

bool joinsCueBlock(ParagraphKind kind, ParagraphKind previous)
{
    return (kind == ParagraphKind::Dialogue || kind == ParagraphKind::Parenthetical)
        && (previous == ParagraphKind::Character || previous == ParagraphKind::Dialogue
            || previous == ParagraphKind::Parenthetical);
}

} // namespace

QString FountainCodec::encode(const DocumentText &document)
{
    const QList<Paragraph> &ps = document.paragraphs();
    if (ps.isEmpty())
        return {};
    QString out;
    // Whether the block being written was opened by a character cue.
    bool cueBlock = false;
    for (qsizetype i = 0; i < ps.size(); ++i) {
        const ParagraphKind kind = ps[i].kind();
        const bool joins = i > 0 && joinsCueBlock(kind, ps[i - 1].kind());
        if (i > 0)
            out += joins ? u"\n"_s : u"\n\n"_s;
        if (!joins)
            cueBlock = kind == ParagraphKind::Character;
        const bool opens = kind == ParagraphKind::Character && i + 1 < ps.size()
            && joinsCueBlock(ps[i + 1].kind(), kind);
        out += writtenLine(ps[i], joins && cueBlock, opens);
    }
    return out + u'\n';
}

DocumentText FountainCodec::storedForm(const DocumentText &document)
{
    QList<Paragraph> out;
    out.reserve(document.paragraphs().size());
    for (const Paragraph &p : document.paragraphs()) {
        QString t = p.plainText().replace(QChar(0x2028), u' ');
        switch (p.kind()) {
        case ParagraphKind::SceneHeading:
        case ParagraphKind::Character:
        case ParagraphKind::Transition:
        case ParagraphKind::Shot:
            t = t.toUpper();
            break;
        case ParagraphKind::Parenthetical:
            t = parentheticalText(t);
            break;
        case ParagraphKind::SceneBreak:
            t.clear();
            break;
        default:
            break;
        }
        out.append(Paragraph(p.id(), t.isEmpty() ? QList<Run>{} : QList<Run>{Run(t)}, p.kind()));
    }
    return DocumentText(std::move(out));
}

DocumentText FountainCodec::decode(QStringView text)
{
    QString normal = text.toString();
    normal.replace(u"\r\n"_s, u"\n"_s);

    QList<Paragraph> paragraphs;
    QSet<QString> given;
    for (QStringView block : detail::splitBlocks(normal)) {
        QList<Note> lines;
        for (QStringView line : block.split(u'\n')) {
            if (!detail::trimmed(line).isEmpty())
                lines.append(stripNote(line.toString()));
        }
        if (lines.isEmpty())
            continue;

        const Note &first = lines.first();
        const bool dialogueBlock = lines.size() > 1 && !first.kind
            && (first.text.startsWith(u'@') || isAllCaps(first.text)) && !isSceneHeading(first.text)
            && !first.text.startsWith(u'!') && !first.text.startsWith(u'.');

        for (qsizetype i = 0; i < lines.size(); ++i) {
            const Note &n = lines[i];
            QString id = n.id.value_or(QString());
            if (id.isEmpty() || given.contains(id))
                id = newParagraphId(given);
            given.insert(id);

            ParagraphKind kind;
            QString t;
            if (n.kind) {
                kind = paragraphKindFromWire(*n.kind).value_or(ParagraphKind::Action);
                t = n.text;
            } else if (!dialogueBlock) {
                Classified c = classify(n.text);
                kind = c.kind;
                t = std::move(c.text);
            } else if (i > 0) {
                kind = isWrappedInParens(n.text) ? ParagraphKind::Parenthetical : ParagraphKind::Dialogue;
                t = n.text;
            } else {
                kind = ParagraphKind::Character;
                t = n.text.startsWith(u'@') ? n.text.mid(1) : n.text;
            }
            if (kind == ParagraphKind::Parenthetical) {
                // The pair the writer puts around every parenthetical, then
                // whatever another program left inside it.
                if (isWrappedInParens(t) && t.size() >= 2)
                    t = t.mid(1, t.size() - 2);
                t = parentheticalText(t);
            }
            paragraphs.append(Paragraph(id, t.isEmpty() ? QList<Run>{} : QList<Run>{Run(t)}, kind));
        }
    }
    return DocumentText(std::move(paragraphs));
}

} // namespace tolvi::format

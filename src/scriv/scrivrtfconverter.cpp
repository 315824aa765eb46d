/*
 * Turns parsed RTF into model paragraphs while taking notes, comments and pictures out of the
 * running text. RtfDocument::parseEach calls ConversionBuilder::paragraph for the paragraphs it
 * reads; text and atoms collect in m_runs, endParagraph trims and classifies them, and add passes
 * the result to the caller's callback or to m_out. Notes, paragraph ends and spacing can reach
 * across paragraphs, so m_open, m_swallow, m_context and m_dropLeadingSpace live as long as the
 * builder, and paragraphs have to arrive in order. finish must come last: it closes a note still
 * open, flushes the remaining runs and sets the verdict on the whole document.
 */
#include "scriv/scrivrtfconverter.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"
#include "format/ids.h"
#include "scriv/rtfdocument.h"
#include "scriv/scrivtext.h"

#include <QRegularExpression>
#include <QSet>

namespace tolvi::scriv {

using format::ParagraphKind;
using format::Run;

namespace {

// Stands for a line end that stays inside a paragraph; noteText turns it into a space, since a
// note is kept as one line.
constexpr QChar lineSep(0x2028);

bool isLineEnd(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\r' || u == u'\n' || u == u'\f' || u == 0x2028 || u == 0x2029;
}

// The tab, LF, FF and CR fall in the gaps of these ranges: the tab stays as text, the other three
// are line ends to cleanScrivText.
bool isRemoved(QChar c)
{
    const char16_t u = c.unicode();
    return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F || u == 0xFFFC || u == 0xFEFF;
}

bool isBlank(const QString &s)
{
    for (QChar c : s)
        if (!text::isTrimSpace(c.unicode()))
            return false;
    return true;
}

// Blank runs go first, so the two runs trimmed afterwards hold something visible and can't become
// empty: "  ", " a", "b " comes out as the text "ab". A list of blanks comes back empty, which
// callers take as no paragraph.
QList<Run> trimRuns(const QList<Run> &in)
{
    QList<Run> runs = format::normaliseRuns(in);
    while (!runs.isEmpty() && isBlank(runs.first().text))
        runs.removeFirst();
    while (!runs.isEmpty() && isBlank(runs.last().text))
        runs.removeLast();
    if (runs.isEmpty())
        return runs;
    runs.first().text = text::trimLeft(runs.first().text);
    runs.last().text = text::trimRight(runs.last().text);
    return format::normaliseRuns(runs);
}

QString joined(const QList<Run> &runs)
{
    QString s;
    for (const Run &r : runs)
        s += r.text;
    return s;
}

QString noteText(QStringView text)
{
    return text::trim(cleanScrivText(text).replace(lineSep, u' '));
}

QString previewOf(const QString &plain)
{
    QString s = plain;
    for (QChar &c : s)
        if (isLineEnd(c))
            c = u' ';
    s = text::trim(s);
    if (s.size() <= 60)
        return s;
    // Cutting between the halves of a surrogate pair would leave a broken character, so a pair
    // that starts at unit 60 is left out whole and 59 units remain.
    qsizetype cut = 60;
    if (s[cut - 1].isHighSurrogate())
        --cut;
    return s.left(cut) + QChar(0x2026);
}

// A refusal without a sentence here gives nothing, and paragraph() then records no odd paragraph
// for it.
std::optional<QString> oddReason(RefusalCode code)
{
    switch (code) {
    case RefusalCode::Table:
        return QStringLiteral("a table cell (imported as a plain paragraph)");
    case RefusalCode::CrossesGroups:
        return QStringLiteral("a comment or link runs over the paragraph break");
    case RefusalCode::PlaceholderCharacters:
        return QStringLiteral("contains the characters \u27E6 or \u27E7");
    case RefusalCode::BinaryInBody:
        return QStringLiteral("holds raw binary data (left out)");
    default:
        return std::nullopt;
    }
}

std::optional<QString> unreadableReason(const std::optional<RtfRefusal> &refusal)
{
    if (!refusal)
        return std::nullopt;
    switch (refusal->code) {
    case RefusalCode::NotRtf:
        return QStringLiteral("not readable text (empty, cut short, or not downloaded)");
    case RefusalCode::UnbalancedBraces:
        return QStringLiteral("the file is cut short or damaged; what could be read was imported");
    case RefusalCode::UnsupportedCodePage:
        return QStringLiteral("written in a character set Tolvi cannot read yet; some letters may be wrong");
    default:
        return std::nullopt;
    }
}

// Group 1 is the kind of a start marker and stays empty for an annotation; group 2 is the kind of
// an end marker.
const QRegularExpression &splitNotePattern()
{
    static const QRegularExpression re(QStringLiteral(R"(\{\\Scrv_annot|\{\\Scrv_(fn|ps)=|\\end_Scrv_(annot|fn|ps)\})"));
    return re;
}

// Matches for example <$Scr_Ps::0> and <!$Scr_Ps::0>; the number part is optional.
const QRegularExpression &scriptTagPattern()
{
    static const QRegularExpression re(QStringLiteral(R"(<!?\$Scr[A-Za-z_]*(::\d+)?>)"));
    return re;
}

const QRegularExpression &whiteSpaceRun()
{
    static const QRegularExpression re = text::ecmaRegex(u"\\s+");
    return re;
}

// The state of one conversion.
class ConversionBuilder
{
public:
    using Each = std::function<void(ConvertedParagraph &&paragraph)>;

    // With `each`, every paragraph goes there as soon as it is complete
    // instead of into the result.
    explicit ConversionBuilder(const ScrivConvertOptions &options, Each each = {})
        : m_options(options), m_each(std::move(each))
    {
    }

    // The paragraphs in order, while `doc` still holds their characters.
    void paragraph(const RtfDocument &doc, const RtfParagraph &p)
    {
        // Each layout is built on the one before, so a script needs this step for every paragraph,
        // even one without text.
        if (m_options.script)
            updateLayout(doc, p.record);
        if (p.refusal && p.refusal->code != RefusalCode::DocumentRefused)
            if (auto reason = oddReason(p.refusal->code))
                m_out.oddParagraphs.append({*reason, previewOf(p.plain)});
        for (const RtfInline &in : p.inlines) {
            if (const auto *run = std::get_if<RtfTextRun>(&in))
                body(run->text, run->style.bold, run->style.italic);
            else
                atom(std::get<RtfAtomInline>(in).atom);
        }
        endParagraph(false);
    }

    ConvertedText finish(const RtfDocument &doc)
    {
        // A paragraph end still waiting to be swallowed would make the last endParagraph return
        // early and lose the remaining runs.
        m_swallow = 0;
        // A note without an end marker is kept with the text it has so far. It must be closed
        // before endParagraph, which only adds a space while a note is open, and an inline note
        // has to be in m_runs before they are flushed.
        if (m_open) {
            const OpenNote open = *m_open;
            m_open.reset();
            note(open.kind, open.text, std::nullopt, contextWords());
        }
        endParagraph(false);
        m_out.unreadable = unreadableReason(doc.refusal());
        // A document refused as a whole is read-only in every paragraph, so
        // none of them counts as odd on its own; the refusal may come from
        // past the paragraphs already handed on.
        if (doc.refusal())
            m_out.oddParagraphs.clear();
        return std::move(m_out);
    }

private:
    // A note whose start marker has come but not its end. While one is open, body() and
    // endParagraph() add to its text and leave the paragraph alone.
    struct OpenNote
    {
        QString text;
        CarriedNoteKind kind;
        QString context;
    };

    // Feeds the layout the bytes between the paragraph's start and its first character. Without a
    // character to find, the stretch runs to the paragraph break, or to the record's end if there
    // is none.
    void updateLayout(const RtfDocument &doc, const RtfParaRecord &record)
    {
        int end = record.endByte;
        const int first = record.firstChar - doc.charBase();
        if (record.firstChar < record.endChar && first >= 0 && first < doc.charStart().size())
            end = doc.charStart()[first];
        else if (record.breakByte)
            end = *record.breakByte;
        const QByteArray &bytes = doc.bytes();
        const int start = std::clamp(record.startByte, 0, int(bytes.size()));
        // Clamped against `start`, so the length passed on can't be negative.
        end = std::clamp(end, start, int(bytes.size()));
        m_layout = m_layout.apply(QString::fromLatin1(bytes.constData() + start, end - start));
    }

    // Cleans the text and sends it to the open note, if there is one, or else to the paragraph.
    // Only paragraph text reaches m_context, so a note's own words don't turn up as the anchor of
    // a later note.
    void body(QStringView text, bool bold, bool italic)
    {
        QString t = cleanScrivText(text);
        if (t.isEmpty())
            return;
        if (m_open) {
            m_open->text += t;
            return;
        }
        // Taking a note out can leave a space on both sides of the gap: "one " and " two" become
        // "one two". After "one" without a space, " two" keeps its own.
        if (m_dropLeadingSpace) {
            m_dropLeadingSpace = false;
            if (m_runs.isEmpty() || (!m_runs.last().text.isEmpty() && text::isTrimSpace(m_runs.last().text.back().unicode()))) {
                t = text::trimLeft(t);
                if (t.isEmpty())
                    return;
            }
        }
        m_runs.append(Run(t, italic, bold));
        m_context += t;
        // contextWords() needs just the last six words, so the tail is enough and the buffer
        // doesn't grow with the document.
        if (m_context.size() > 400)
            m_context = m_context.right(200);
    }

    QString contextWords() const
    {
        QStringList words = text::trim(m_context).split(whiteSpaceRun(), Qt::SkipEmptyParts);
        if (words.size() > 6)
            words = words.mid(words.size() - 6);
        return words.join(u' ');
    }

    // `anchor` replaces the current context for a note closed after it opened.
    void note(CarriedNoteKind kind, QStringView text, const std::optional<QString> &words,
              const std::optional<QString> &anchor = std::nullopt)
    {
        const QString t = noteText(text);
        if (!m_options.notesInline) {
            // `words` are the commented words themselves and set onText; otherwise the anchor is
            // the text before the note.
            m_out.notes.append({kind, t, words ? *words : anchor ? *anchor : contextWords(), words.has_value()});
            if (!words)
                m_dropLeadingSpace = true;
        } else if (!words) {
            // Goes straight into m_runs, past body(), so the bracketed note stays out of
            // m_context. A note on commented words takes the other path: in inline mode it is not
            // added at all.
            m_runs.append(Run(QStringLiteral(" [") + carriedNoteLabel(kind) + QStringLiteral(": ") + t + u']'));
        }
    }

    // Writes the words shown for a comment, link or field, ending a paragraph at each "\n". The
    // atom arrives inside one paragraph, so for each forced end one later ordinary end is
    // swallowed: "a\nb" followed by a paragraph " c" gives "a" and "b c".
    void anchored(const QString &display)
    {
        const QStringList pieces = display.split(u'\n');
        body(pieces.first(), false, false);
        for (qsizetype i = 1; i < pieces.size(); ++i) {
            endParagraph(true);
            ++m_swallow;
            body(pieces[i], false, false);
        }
    }

    void atom(const RtfAtom &a)
    {
        switch (a.kind) {
        case AtomKind::StyleMarker:
            break;
        case AtomKind::InlineNote:
            for (const NotePart &part : a.notes) {
                if (part.kind == NoteKind::PreserveFormatting)
                    body(part.text, false, false);
                else
                    note(part.kind == NoteKind::Footnote ? CarriedNoteKind::Footnote : CarriedNoteKind::Annotation,
                         part.text, std::nullopt);
            }
            break;
        case AtomKind::NoteMarker:
            splitNotes(a.source);
            break;
        case AtomKind::Comment: {
            // The commented words stay in the text even if the comment has no target or its id is
            // unknown.
            anchored(a.display);
            if (!a.target)
                break;
            // Ids are looked up in upper case because parseComments() stores them so.
            const auto it = m_options.comments.constFind(a.target->toUpper());
            if (it == m_options.comments.cend())
                break;
            note(it->footnote ? CarriedNoteKind::LinkedFootnote : CarriedNoteKind::Comment, it->text,
                 noteText(a.display));
            break;
        }
        case AtomKind::DocumentLink:
        case AtomKind::Hyperlink:
        case AtomKind::Field:
            anchored(a.display);
            break;
        case AtomKind::Image:
        case AtomKind::ImageLink:
            ++m_out.images;
            body(u"[image]", false, false);
            break;
        case AtomKind::Object:
            ++m_out.objects;
            break;
        }
    }

    // One marker source may hold several markers, and they are handled in order. Between "ps"
    // markers the text is left in the paragraph, so those are skipped at both ends.
    void splitNotes(const QString &source)
    {
        auto it = splitNotePattern().globalMatch(source);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const QStringView whole = m.capturedView(0);
            if (whole.startsWith(u"{")) {
                if (m.capturedView(1) == u"ps")
                    continue;
                const CarriedNoteKind kind =
                    m.capturedView(1) == u"fn" ? CarriedNoteKind::Footnote : CarriedNoteKind::Annotation;
                // Taken now, as the anchor is the text before the note; m_context stands still
                // while the note is open.
                m_open = OpenNote{QString(), kind, contextWords()};
            } else {
                if (!m_open || m.capturedView(2) == u"ps")
                    continue;
                const OpenNote open = *m_open;
                m_open.reset();
                note(open.kind, open.text, std::nullopt, open.context);
            }
        }
    }

    // `force` is for the ends that anchored() makes itself, which must not use up the swallowed
    // ones.
    void endParagraph(bool force)
    {
        if (!force && m_swallow > 0) {
            --m_swallow;
            return;
        }
        // A note may span paragraphs, and the text around it is then joined: "One [a" and "b]
        // two", with brackets for the markers, gives the paragraph "One two" and the note "a b".
        if (m_open) {
            m_open->text += u' ';
            return;
        }
        const QList<Run> runs = trimRuns(m_runs);
        m_runs.clear();
        if (runs.isEmpty())
            return;
        // The whole trimmed paragraph must equal one of these, so "***" is a scene break and
        // "****" is text. The symbol itself is not kept.
        static const QSet<QString> breaks{QStringLiteral("#"),     QStringLiteral("*"),     QStringLiteral("**"),
                                          QStringLiteral("***"),   QStringLiteral("* * *"), QStringLiteral("---"),
                                          QStringLiteral("\u2042"), QStringLiteral("\u00A7")};
        if (breaks.contains(text::trim(joined(runs))))
            add({ParagraphKind::SceneBreak, {}});
        else if (!m_options.script)
            add({ParagraphKind::Body, runs});
        else
            scriptParagraph(runs, *m_options.script);
        // Keeps the last word of this paragraph apart from the first of the next in
        // contextWords().
        m_context += u' ';
    }

    // Strips script tags, then picks the kind from the text, the layout and the kind of the
    // paragraph before. A paragraph left blank adds nothing and leaves m_lastKind as it was.
    void scriptParagraph(QList<Run> runs, ScriptStyle style)
    {
        for (Run &r : runs)
            r.text.remove(scriptTagPattern());
        // Removing a tag can leave blanks at the edges or empty runs, so the runs are trimmed
        // again.
        runs = trimRuns(runs);
        if (runs.isEmpty())
            return;
        const std::optional<ParagraphKind> previous = m_lastKind;
        const QString text = joined(runs);
        if (style == ScriptStyle::StagePlay) {
            // A name and its line in one paragraph become two paragraphs. Both are made from text
            // alone, so the styles of the original runs are not carried over.
            if (const auto split = nameAndLine(text)) {
                add({ParagraphKind::Character, {Run(split->first)}});
                add({ParagraphKind::Dialogue, {Run(split->second)}});
                return;
            }
        }
        const ParagraphKind kind = scriptKind(text, m_layout, style, previous);
        if (style == ScriptStyle::StagePlay && kind == ParagraphKind::Character && text::trimRight(text).endsWith(u':')) {
            runs = {Run(withoutNameColon(text))};
        } else if (kind == ParagraphKind::Parenthetical
                   || (style == ScriptStyle::StagePlay && kind == ParagraphKind::Action)) {
            // The brackets may sit in different runs, so one is cut from the first and one from
            // the last: "(softly)" becomes "softly", and "()" leaves no paragraph.
            if (text.startsWith(u'(') && text.endsWith(u')')) {
                runs.first().text.remove(0, 1);
                runs.last().text.chop(1);
                runs = trimRuns(runs);
            }
        }
        if (!runs.isEmpty())
            add({kind, runs});
    }

    void add(ConvertedParagraph &&paragraph)
    {
        m_lastKind = paragraph.kind;
        if (m_each)
            m_each(std::move(paragraph));
        else
            m_out.paragraphs.append(std::move(paragraph));
    }

    // Held by reference, so the options must outlive the builder.
    const ScrivConvertOptions &m_options;
    Each m_each;
    std::optional<ParagraphKind> m_lastKind; // of the last paragraph made
    ParagraphLayout m_layout;
    ConvertedText m_out;
    QList<Run> m_runs;
    QString m_context;
    std::optional<OpenNote> m_open;
    // Ordinary paragraph ends still to be skipped, one for each "\n" that anchored() has written.
    int m_swallow = 0;
    bool m_dropLeadingSpace = false;
};

} // namespace

QString carriedNoteLabel(CarriedNoteKind kind)
{
    switch (kind) {
    case CarriedNoteKind::Annotation:
        return QStringLiteral("Annotation");
    case CarriedNoteKind::Comment:
        return QStringLiteral("Comment");
    case CarriedNoteKind::Footnote:
    case CarriedNoteKind::LinkedFootnote:
        break;
    }
    return QStringLiteral("Footnote");
}

// Gives for example " on “the door”: text" for commented words, " after “…the door”: text" for a
// note in the text, and ": text" without an anchor.
QString CarriedNote::line() const
{
    QString s;
    if (!anchoredTo.isEmpty())
        s = onText ? QStringLiteral(" on \u201C") + anchoredTo + QStringLiteral("\u201D")
                   : QStringLiteral(" after \u201C\u2026") + anchoredTo + QStringLiteral("\u201D");
    s += QStringLiteral(": ");
    s += text.isEmpty() ? QStringLiteral("(empty)") : text;
    return s;
}

// The ids are made afresh on each call, so two documents from the same text should not be matched
// by id.
format::DocumentText ConvertedText::toDocument() const
{
    QList<format::Paragraph> out;
    QSet<QString> ids;
    out.reserve(paragraphs.size());
    for (const ConvertedParagraph &p : paragraphs) {
        QString id = format::newParagraphId(ids);
        ids.insert(id);
        out.append(format::Paragraph(std::move(id), p.runs, p.kind));
    }
    return format::DocumentText(std::move(out));
}

QString cleanScrivText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (isRemoved(c))
            continue;
        out += isLineEnd(c) ? lineSep : c;
    }
    // Has to come after the removal: a control character between the two halves of a surrogate
    // pair is gone by now, and the pair is whole again.
    return withoutLoneSurrogates(out);
}

ConvertedText ScrivRtfConverter::convert(const QByteArray &rtf, const ScrivConvertOptions &options)
{
    return convertEach(rtf, options, {});
}

ConvertedText ScrivRtfConverter::convertEach(const QByteArray &rtf, const ScrivConvertOptions &options,
                                             const std::function<void(ConvertedParagraph &&paragraph)> &each)
{
    // `each` is called during the parse and possibly once more from finish(), which flushes what
    // is left.
    ConversionBuilder builder(options, each);
    const RtfDocument doc = RtfDocument::parseEach(
        rtf, [&builder](const RtfDocument &read, const RtfParagraph &p) { builder.paragraph(read, p); });
    return builder.finish(doc);
}

} // namespace tolvi::scriv

#include "scriv_p.h"

#include "common/text/ecmaregex.h"

#include <QRegularExpression>

#include <algorithm>

namespace tolvi::scriv {

namespace {

const QRegularExpression &markupPattern()
{
    static const QRegularExpression re = text::ecmaRegex(
        uR"re((<!?\$Scr[A-Za-z_]*(?:::\d+)?>)|(\{\\Scrv_annot(?:(?!\\end_Scrv_|\{\\Scrv_)[^\n]){0,400}?\\text=)|\{\\Scrv_(fn|ps)=|\\end_Scrv_(annot|fn|ps)\}|(\{\$SCRImageLink[^\n}]*\}))re");
    return re;
}

const QRegularExpression &imageTargetPattern()
{
    static const QRegularExpression re =
        text::ecmaRegex(uR"re(^\{\$SCRImageLink(?:\[[^\]]*\])?=?(.*)\}$)re", u"s");
    return re;
}

const QRegularExpression &colorPattern()
{
    static const QRegularExpression re = text::ecmaRegex(uR"re(\\color=(\{[^}]*\}))re");
    return re;
}

enum class MarkerKind { Style, Open, Close };

struct Marker
{
    MarkerKind kind = MarkerKind::Style;
    QString name; // "annot", "fn", "ps"; empty for style markers
    int start = 0;
    int end = 0;
    int contentStart = 0;
};

struct Note
{
    int open = -1; // indexes into the marker list
    int close = -1;
    int inner = -1;
};

struct Candidate
{
    int start = 0;
    int end = 0;
    AtomKind kind = AtomKind::Object;
    QList<NotePart> notes;
    std::optional<QString> target;
};

NoteKind noteKindOf(const QString &name)
{
    if (name == u"annot")
        return NoteKind::Annotation;
    if (name == u"fn")
        return NoteKind::Footnote;
    return NoteKind::PreserveFormatting;
}

bool plainShowsDisplay(AtomKind kind)
{
    return kind == AtomKind::Comment || kind == AtomKind::DocumentLink || kind == AtomKind::Hyperlink
        || kind == AtomKind::Field;
}

// In characters of the paragraphs it runs over.
constexpr qsizetype longestOpenNote = 1 << 20;

} // namespace

struct RtfAssembler::Window
{
    // The scanned paragraphs' characters, each followed by a line feed;
    // positions below are in this text. Paragraph k of the window (record k
    // of the document) starts at flatStart[k].
    QString flat;
    QList<int> flatStart;
    QList<Marker> markers; // open and close markers in order
    QList<Candidate> candidates;
    QList<Note> notes;
    int pending = -1; // the open marker a close would pair with
    int firstIndex = 0; // the document-wide index of the window's first paragraph
    int atomBase = 0;   // atoms handed on before this window
    QHash<int, RtfCharStyle> styleCache;

    int scanned() const { return int(flatStart.size()); }
    void scan(const RtfDocument &doc, const RtfParaRecord &r);
    void pair(int from);
    void flush(RtfDocument &doc, int count, const RtfDocument::EachParagraph &each);
};

RtfAssembler::RtfAssembler(RtfDocument &doc, const RtfDocument::EachParagraph &each)
    : m_doc(doc), m_each(each), m_window(std::make_unique<Window>())
{
}

RtfAssembler::~RtfAssembler() = default;

void RtfAssembler::completed(bool held)
{
    const int done = int(m_doc.m_paras.size()) - 1;
    for (int k = m_window->scanned(); k < done; ++k)
        m_window->scan(m_doc, m_doc.m_paras[k]);
    // A note still open may end in a later paragraph, which makes its markers
    // atoms of the paragraphs it crosses; until it closes they wait.
    if (m_each && !held && m_window->pending < 0 && done > 0)
        m_window->flush(m_doc, done, m_each);
}

void RtfAssembler::finish()
{
    const int all = int(m_doc.m_paras.size());
    for (int k = m_window->scanned(); k < all; ++k)
        m_window->scan(m_doc, m_doc.m_paras[k]);
    m_window->flush(m_doc, all, m_each);
}

void RtfAssembler::Window::scan(const RtfDocument &doc, const RtfParaRecord &r)
{
    const int start = int(flat.size());
    flatStart.append(start);
    flat += QStringView(doc.m_chars).mid(r.firstChar - doc.m_charBase, r.endChar - r.firstChar);
    // No markup spans a line feed, so each paragraph is scanned on its own.
    // The engine finds nothing at all in text holding a lone surrogate; a
    // copy with each one replaced matches at the same offsets.
    QStringView own = QStringView(flat).mid(start);
    QString cleaned;
    if (std::any_of(own.begin(), own.end(), [](QChar c) { return c.isSurrogate(); })) {
        cleaned = text::withoutLoneSurrogates(own);
        own = cleaned;
    }
    const int from = int(markers.size());
    QRegularExpressionMatchIterator it = markupPattern().globalMatch(own);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const int at = start + int(m.capturedStart());
        const int end = start + int(m.capturedEnd());
        if (m.capturedStart(1) >= 0) {
            candidates.append(Candidate{at, end, AtomKind::StyleMarker, {}, std::nullopt});
        } else if (m.capturedStart(2) >= 0) {
            markers.append(Marker{MarkerKind::Open, QStringLiteral("annot"), at, end, end});
        } else if (m.capturedStart(3) >= 0) {
            markers.append(Marker{MarkerKind::Open, m.captured(3), at, end, end});
        } else if (m.capturedStart(4) >= 0) {
            markers.append(Marker{MarkerKind::Close, m.captured(4), at, end, end});
        } else {
            const QRegularExpressionMatch t = imageTargetPattern().match(m.captured());
            std::optional<QString> target;
            if (t.hasMatch())
                target = t.captured(1);
            candidates.append(Candidate{at, end, AtomKind::ImageLink, {}, target});
        }
    }
    flat += u'\n';
    pair(from);
}

// Pairs notes with one pending open marker. A close marker right after an
// open one inside a note is the inner marker that runs the note on into the
// next; it sits in the same paragraph, so looking ahead among this
// paragraph's markers is enough.
void RtfAssembler::Window::pair(int from)
{
    const int n = int(markers.size());
    for (int j = from; j < n; ++j) {
        const Marker &m = markers[j];
        if (m.kind == MarkerKind::Open) {
            if (pending < 0) {
                pending = j;
            } else if (j + 1 < n && markers[j + 1].kind == MarkerKind::Close
                       && markers[j + 1].name == markers[pending].name && markers[j + 1].start == m.end) {
                notes.append(Note{pending, j + 1, j});
                markers[j].contentStart = markers[j + 1].end;
                pending = j;
                ++j; // the close marker is consumed
            }
        } else if (pending >= 0 && m.name == markers[pending].name) {
            notes.append(Note{pending, j, -1});
            pending = -1;
        }
    }
    // Scrivener keeps a note within a few paragraphs; one that runs on over
    // this much text is taken for never closed, as one left open to the end
    // is, so that the paragraphs it would cross need not wait in memory.
    if (pending >= 0 && flat.size() - markers[pending].start > longestOpenNote)
        pending = -1;
}

// Assembles the window's first `count` paragraphs (all it has scanned) and,
// given `each`, hands them on and drops them with their characters.
void RtfAssembler::Window::flush(RtfDocument &doc, int count, const RtfDocument::EachParagraph &each)
{
    const QList<RtfParaRecord> &paras = doc.m_paras;
    const int base = doc.m_charBase;
    QList<int> paraFlatStart = flatStart;
    paraFlatStart.append(int(flat.size()));
    auto paraOf = [&](int pos) {
        const auto it = std::upper_bound(paraFlatStart.cbegin(), paraFlatStart.cend() - 1, pos);
        return int(it - paraFlatStart.cbegin()) - 1;
    };
    // The document-wide index of the character at a window position.
    auto charOf = [&](int pos) {
        const int k = paraOf(pos);
        return paras[k].firstChar + (pos - paraFlatStart[k]);
    };

    // Note groups: a note whose inner marker opens the next note runs on into it.
    for (int a = 0; a < notes.size();) {
        int b = a;
        while (b + 1 < notes.size() && notes[b].inner >= 0 && notes[b].inner == notes[b + 1].open)
            ++b;
        const int f = markers[notes[a].open].start;
        const int g = markers[notes[b].close].end;
        if (paraOf(f) == paraOf(g - 1)) {
            Candidate c{f, g, AtomKind::InlineNote, {}, std::nullopt};
            for (int x = a; x <= b; ++x) {
                const Marker &open = markers[notes[x].open];
                const int textEnd = notes[x].inner >= 0 ? markers[notes[x].inner].start : markers[notes[x].close].start;
                NotePart part{noteKindOf(open.name), flat.mid(open.contentStart, textEnd - open.contentStart), std::nullopt};
                if (part.kind == NoteKind::Annotation) {
                    const QRegularExpressionMatch cm =
                        colorPattern().match(QStringView(flat).mid(open.start, open.end - open.start));
                    if (cm.hasMatch())
                        part.color = cm.captured(1);
                }
                c.notes.append(part);
            }
            candidates.append(c);
        } else {
            QList<std::pair<int, int>> ranges;
            for (int x = a; x <= b; ++x) {
                ranges.append({markers[notes[x].open].start, markers[notes[x].open].end});
                ranges.append({markers[notes[x].close].start, markers[notes[x].close].end});
            }
            std::sort(ranges.begin(), ranges.end());
            std::pair<int, int> cur = ranges.first();
            for (int r = 1; r <= ranges.size(); ++r) {
                if (r < ranges.size() && ranges[r].first <= cur.second) {
                    cur.second = std::max(cur.second, ranges[r].second);
                    continue;
                }
                candidates.append(Candidate{cur.first, cur.second, AtomKind::NoteMarker, {}, std::nullopt});
                if (r < ranges.size())
                    cur = ranges[r];
            }
        }
        a = b + 1;
    }

    for (auto it = doc.m_objects.cbegin(); it != doc.m_objects.cend(); ++it) {
        // The paragraph holding this character index, by its records' firstChar.
        int k = 0;
        {
            int lo = 0, hi = count - 1;
            while (lo < hi) {
                const int mid = (lo + hi + 1) / 2;
                if (paras[mid].firstChar <= it.key())
                    lo = mid;
                else
                    hi = mid - 1;
            }
            k = lo;
        }
        const int pos = paraFlatStart[k] + (it.key() - paras[k].firstChar);
        candidates.append(Candidate{pos, pos + 1, it->kind, {}, it->target});
    }

    // Choosing atoms: by start, the longer first; the first accepted wins any overlap.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &x, const Candidate &y) {
        if (x.start != y.start)
            return x.start < y.start;
        return x.end > y.end;
    });
    struct Span
    {
        int id;
        int first; // character indexes
        int past;
    };
    QList<QList<Span>> spansOf(count);
    int lastEnd = -1;
    for (const Candidate &c : candidates) {
        if (c.start < lastEnd)
            continue;
        lastEnd = c.end;
        const int first = charOf(c.start);
        const int last = charOf(c.end - 1);
        RtfAtom atom;
        atom.id = atomBase + int(doc.m_atoms.size());
        atom.kind = c.kind;
        atom.startByte = doc.m_charStart[first - base];
        atom.endByte = doc.m_charEnd[last - base];
        atom.source = flat.mid(c.start, c.end - c.start);
        atom.target = c.target;
        atom.notes = c.notes;
        if (c.end - c.start == 1) {
            if (const auto obj = doc.m_objects.constFind(first); obj != doc.m_objects.cend()) {
                atom.display = obj->display;
                if (!atom.target)
                    atom.target = obj->target;
            }
        }
        spansOf[paraOf(c.start)].append(Span{atom.id, first, last + 1});
        doc.m_atoms.append(atom);
    }

    // The scan's working text is not needed any more; drop it before the
    // paragraphs copy the characters once again.
    flat = QString();
    flatStart.clear();
    candidates.clear();
    markers.clear();
    notes.clear();
    pending = -1;

    // Paragraph assembly.
    auto styleOf = [&](int index) {
        auto it = styleCache.constFind(index);
        if (it == styleCache.cend())
            it = styleCache.insert(index, RtfCharStyle::fromProperties(doc.m_styles[index]));
        return *it;
    };
    if (!each)
        doc.m_paragraphs.reserve(doc.m_paragraphs.size() + count);
    for (int k = 0; k < count; ++k) {
        const RtfParaRecord &r = paras[k];
        RtfParagraph p;
        p.record = r;
        p.index = firstIndex + k;
        auto addRuns = [&](int from, int to) {
            int i = from;
            while (i < to) {
                const int style = doc.m_charStyleIndex[i - base];
                int j = i + 1;
                while (j < to && doc.m_charStyleIndex[j - base] == style)
                    ++j;
                const QString text = doc.m_chars.mid(i - base, j - i);
                p.text += text;
                p.plain += text;
                p.inlines.append(RtfTextRun{text, styleOf(style)});
                i = j;
            }
        };
        int at = r.firstChar;
        for (const Span &s : spansOf[k]) {
            addRuns(at, s.first);
            const RtfAtom &atom = doc.m_atoms[s.id - atomBase];
            p.text += atom.placeholder();
            if (plainShowsDisplay(atom.kind))
                p.plain += atom.display;
            p.inlines.append(RtfAtomInline{atom});
            p.atoms.append(atom);
            at = s.past;
        }
        addRuns(at, r.endChar);

        if (doc.m_refusal) {
            p.refusal = RtfRefusal{RefusalCode::DocumentRefused,
                                   QStringLiteral("The document is read-only: ") + doc.m_refusal->message};
        } else if (r.inTable) {
            p.refusal = RtfRefusal{RefusalCode::Table,
                                   QStringLiteral("This paragraph is in a table; edit tables on the desktop.")};
        } else if (r.startDepth != r.endDepth || r.minDepth < r.startDepth) {
            p.refusal = RtfRefusal{RefusalCode::CrossesGroups,
                                   QStringLiteral("A linked comment, link or formatting group runs over this "
                                                  "paragraph break; edit it on the desktop.")};
        } else if (r.hasBinary) {
            p.refusal = RtfRefusal{RefusalCode::BinaryInBody, QStringLiteral("The paragraph holds raw binary data.")};
        } else {
            const QStringView own = QStringView(doc.m_chars).mid(r.firstChar - base, r.endChar - r.firstChar);
            if (own.contains(QChar(0x27E6)) || own.contains(QChar(0x27E7)))
                p.refusal = RtfRefusal{RefusalCode::PlaceholderCharacters,
                                       QStringLiteral("The text contains the characters \u27E6 or \u27E7, which "
                                                      "Tolvi reserves for protected items.")};
        }
        if (each) {
            each(doc, p);
            spansOf[k] = QList<Span>();
        } else {
            doc.m_paragraphs.append(std::move(p));
        }
    }
    if (!each)
        return;

    // What was handed on goes: the paragraphs, their characters, objects and atoms.
    const int done = count < paras.size() ? paras[count].firstChar - base : int(doc.m_chars.size());
    doc.m_chars.remove(0, done);
    doc.m_charStart.remove(0, done);
    doc.m_charEnd.remove(0, done);
    doc.m_charStyleIndex.remove(0, done);
    doc.m_charBase += done;
    doc.m_objects.removeIf([&](const auto &entry) { return entry.key() < doc.m_charBase; });
    atomBase += int(doc.m_atoms.size());
    doc.m_atoms.clear();
    doc.m_paras.remove(0, count);
    firstIndex += count;
}

} // namespace tolvi::scriv

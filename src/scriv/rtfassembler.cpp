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

} // namespace

void RtfAssembler::run(RtfDocument &doc, const RtfDocument::EachParagraph &each)
{
    const QList<RtfParaRecord> &paras = doc.m_paras;
    const int paraCount = int(paras.size());

    // Flat text: each paragraph's characters and one line feed. Paragraph k's
    // characters sit at flat positions firstChar + k, since the records cover
    // the characters in order without gaps.
    QString flat;
    flat.reserve(doc.m_chars.size() + paraCount);
    QList<int> paraFlatStart;
    paraFlatStart.reserve(paraCount + 1);
    for (const RtfParaRecord &r : paras) {
        paraFlatStart.append(int(flat.size()));
        flat += QStringView(doc.m_chars).mid(r.firstChar, r.endChar - r.firstChar);
        flat += u'\n';
    }
    paraFlatStart.append(int(flat.size()));
    auto paraOf = [&](int pos) {
        const auto it = std::upper_bound(paraFlatStart.cbegin(), paraFlatStart.cend() - 1, pos);
        return int(it - paraFlatStart.cbegin()) - 1;
    };
    auto charOf = [&](int pos) {
        const int k = paraOf(pos);
        return paras[k].firstChar + (pos - paraFlatStart[k]);
    };

    // Markup scan.
    QList<Marker> markers; // open and close markers in order
    QList<Candidate> candidates;
    {
        QRegularExpressionMatchIterator it = markupPattern().globalMatch(flat);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const int start = int(m.capturedStart());
            const int end = int(m.capturedEnd());
            if (m.capturedStart(1) >= 0) {
                candidates.append(Candidate{start, end, AtomKind::StyleMarker, {}, std::nullopt});
            } else if (m.capturedStart(2) >= 0) {
                markers.append(Marker{MarkerKind::Open, QStringLiteral("annot"), start, end, end});
            } else if (m.capturedStart(3) >= 0) {
                markers.append(Marker{MarkerKind::Open, m.captured(3), start, end, end});
            } else if (m.capturedStart(4) >= 0) {
                markers.append(Marker{MarkerKind::Close, m.captured(4), start, end, end});
            } else {
                const QRegularExpressionMatch t = imageTargetPattern().match(m.captured());
                std::optional<QString> target;
                if (t.hasMatch())
                    target = t.captured(1);
                candidates.append(Candidate{start, end, AtomKind::ImageLink, {}, target});
            }
        }
    }

    // Pairing notes with one pending open marker.
    QList<Note> notes;
    {
        int pending = -1;
        const int n = int(markers.size());
        for (int j = 0; j < n; ++j) {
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
    }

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
            int lo = 0, hi = paraCount - 1;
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
    QList<QList<Span>> spansOf(paraCount);
    int lastEnd = -1;
    for (const Candidate &c : candidates) {
        if (c.start < lastEnd)
            continue;
        lastEnd = c.end;
        const int first = charOf(c.start);
        const int last = charOf(c.end - 1);
        RtfAtom atom;
        atom.id = int(doc.m_atoms.size());
        atom.kind = c.kind;
        atom.startByte = doc.m_charStart[first];
        atom.endByte = doc.m_charEnd[last];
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
    candidates = QList<Candidate>();

    // Paragraph assembly.
    QHash<int, RtfCharStyle> styleCache;
    auto styleOf = [&](int index) {
        auto it = styleCache.constFind(index);
        if (it == styleCache.cend())
            it = styleCache.insert(index, RtfCharStyle::fromProperties(doc.m_styles[index]));
        return *it;
    };
    if (!each)
        doc.m_paragraphs.reserve(paraCount);
    for (int k = 0; k < paraCount; ++k) {
        const RtfParaRecord &r = paras[k];
        RtfParagraph p;
        p.record = r;
        p.index = k;
        auto addRuns = [&](int from, int to) {
            int i = from;
            while (i < to) {
                const int style = doc.m_charStyleIndex[i];
                int j = i + 1;
                while (j < to && doc.m_charStyleIndex[j] == style)
                    ++j;
                const QString text = doc.m_chars.mid(i, j - i);
                p.text += text;
                p.plain += text;
                p.inlines.append(RtfTextRun{text, styleOf(style)});
                i = j;
            }
        };
        int at = r.firstChar;
        for (const Span &s : spansOf[k]) {
            addRuns(at, s.first);
            const RtfAtom &atom = doc.m_atoms[s.id];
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
            const QStringView own = QStringView(doc.m_chars).mid(r.firstChar, r.endChar - r.firstChar);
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
}

} // namespace tolvi::scriv

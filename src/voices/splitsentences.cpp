#include "splitsentences.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"

#include <QRegularExpression>
#include <QSet>

namespace tolvi::voices {

namespace {

// A run up to the end of a sentence.
const QRegularExpression &pieceRe()
{
    static const QRegularExpression re =
        text::ecmaRegex(u"[^.!?\u2026\\n]*(?:[.!?\u2026]+[\"\u201D\u2019)\\]]*|\\n|$)");
    return re;
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

const QRegularExpression &lowerStartRe()
{
    static const QRegularExpression re = text::ecmaRegex(u"^\\p{Ll}", u"u");
    return re;
}

const QRegularExpression &abbreviationRe()
{
    static const QRegularExpression re = text::ecmaRegex(u"([\\p{L}.]+)\\.$", u"u");
    return re;
}

const QRegularExpression &singleCapitalRe()
{
    static const QRegularExpression re = text::ecmaRegex(u"^\\p{Lu}$", u"u");
    return re;
}

const QSet<QString> &abbreviations()
{
    static const QSet<QString> list = [] {
        const char *const words[] = {
            "Mr",    "Mrs",  "No",    "pp",   "St",   "no",   "Sr",   "Jr",   "Bros", "etc",  "vs",   "esp",
            "Fig",   "fig",  "Jan",   "Feb",  "Mar",  "Apr",  "Jun",  "Jul",  "Aug",  "Sep",  "Sept", "Oct",
            "Okt",   "Nov",  "Dec",   "Ph.D", "PhD",  "al",   "cf",   "Inc",  "Ms",   "Gen",  "Sen",  "Prof",
            "Dr",    "Corp", "Co",    "Adj",  "Adm",  "Adv",  "Asst", "Bart", "Bldg", "Brig", "Capt", "Cmdr",
            "Col",   "Comdr", "Con",  "Cpl",  "DR",   "Drs",  "Ens",  "Gov",  "Hon",  "Hr",   "Hosp", "Insp",
            "Lt",    "MM",   "MR",    "MRS",  "MS",   "Maj",  "Messrs", "Mlle", "Mme", "Msgr", "Op",  "Ord",
            "Pfc",   "Ph",   "Pvt",   "Rep",  "Reps", "Res",  "Rev",  "Rt",   "Sens", "Sfc",  "Sgt",  "Supt",
            "Surg",  "v",    "i.e",   "rev",  "e.g",  "Nos",  "Nr",   "a.m",  "p.m",  "A.M",  "P.M",
        };
        static_assert(std::size(words) == 95);
        QSet<QString> s;
        for (const char *w : words)
            s.insert(QString::fromLatin1(w));
        return s;
    }();
    return list;
}

bool isLetterOrDot(char32_t c)
{
    return c == U'.' || QChar::isLetter(c);
}

// Where the run of letters and dots that ends the text begins. The pattern
// only ever matches that run, and searching for it from the left would cost
// time quadratic in a long word.
qsizetype tailRunStart(QStringView s)
{
    qsizetype i = s.size();
    while (i > 0) {
        char32_t c = s[i - 1].unicode();
        qsizetype width = 1;
        if (QChar::isLowSurrogate(c) && i > 1 && s[i - 2].isHighSurrogate()) {
            c = QChar::surrogateToUcs4(s[i - 2], s[i - 1]);
            width = 2;
        }
        if (!isLetterOrDot(c))
            break;
        i -= width;
    }
    return i;
}

} // namespace

bool _endsInAbbreviation(QStringView sentence)
{
    if (!sentence.endsWith(u'.'))
        return false;
    const QString tail = text::withoutLoneSurrogates(sentence.mid(tailRunStart(sentence)));
    const QRegularExpressionMatch m = abbreviationRe().match(tail);
    if (!m.hasMatch())
        return false;
    const QString capture = m.captured(1);
    return abbreviations().contains(capture) || singleCapitalRe().match(capture).hasMatch();
}

QList<Sentence> splitSentences(const QString &input)
{
    // The engine refuses lone surrogates; this copy matches at the same offsets.
    const QString text = text::withoutLoneSurrogates(input);
    struct Span
    {
        qsizetype start;
        qsizetype end;
    };
    QList<Span> spans;
    QRegularExpressionMatchIterator it = pieceRe().globalMatch(text);
    qsizetype carried = -1;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        qsizetype start = carried >= 0 ? carried : m.capturedStart();
        qsizetype end = m.capturedEnd();
        carried = -1;
        // A "." with a digit on each side is a decimal point ("3.50"), which
        // ends no sentence; "1999. 2000" still ends one. Joined here rather
        // than in the pattern: a group per decimal point in a long run of
        // numbers exhausts the engine's match limit.
        if (end >= 2 && end < text.size() && text[end - 1] == u'.' && isDigit(text[end - 2]) && isDigit(text[end])) {
            carried = start;
            continue;
        }
        while (start < end && text::isTrimSpace(text[start].unicode()))
            ++start;
        while (end > start && text::isTrimSpace(text[end - 1].unicode()))
            --end;
        if (start == end)
            continue;
        if (!spans.isEmpty()) {
            Span &previous = spans.last();
            const QStringView between = QStringView(text).mid(previous.end, start - previous.end);
            if (!between.contains(u'\n')) {
                const QStringView piece = QStringView(text).mid(start, end - start);
                const bool lower = lowerStartRe().match(piece.left(2)).hasMatch();
                if (lower || _endsInAbbreviation(QStringView(text).mid(previous.start, previous.end - previous.start))) {
                    previous.end = end;
                    continue;
                }
            }
        }
        spans.append({start, end});
    }
    QList<Sentence> sentences;
    sentences.reserve(spans.size());
    for (const Span &s : spans)
        sentences.append({s.start, s.end, input.mid(s.start, s.end - s.start)});
    return sentences;
}

} // namespace tolvi::voices

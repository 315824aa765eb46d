/*
 * Turns a document's text and its spoken marks into audio segments, each a stretch of text in one
 * voice with the pause that follows it. The path is segmentsOf: paragraphs are split into
 * sentences, sentences that a mark runs across are merged, the result is cut into voiced pieces,
 * and the pieces are grouped and joined with blanks. The merge has to come before the cutting,
 * because pieces refer to sentences by index. documentSegments loads the input from a project and
 * hands it to segmentsOf.
 */
#include "segments.h"

#include "pageops.h"

#include "common/errors.h"
#include "common/text/utf8.h"
#include "common/text/whitespace.h"
#include "data/projectsession.h"
#include "editor/spokenmarks.h"
#include "voicelib/stores/speakerrepository.h"
#include "voicelib/stores/spokenrepository.h"
#include "voices/speechmarkup.h"
#include "voices/splitsentences.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tolvi::narration {

namespace {

// Longest joined text of a group, in QString code units, before splitEvenly divides it. A single
// text longer than this still stays whole.
constexpr int partLength = 600;
// The pauses that groupPieces sets after a group, chosen by what lies between it and the next one.
constexpr double pauseAtEnd = 1.5;
constexpr double pauseInSentence = 0.15;
constexpr double pauseBetweenSentences = 0.35;
constexpr double pauseBetweenParagraphs = 0.7;

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\u201C' || c == u'\u201D' || c == u'\'' || c == u'\u2018' || c == u'\u2019';
}

// The result is a view into the caller's string, which must outlive it.
QStringView trimmedLeft(QStringView s)
{
    while (!s.isEmpty() && text::isTrimSpace(s.front().unicode()))
        s = s.sliced(1);
    return s;
}

QStringView trimmedRight(QStringView s)
{
    while (!s.isEmpty() && text::isTrimSpace(s.back().unicode()))
        s.chop(1);
    return s;
}

// Drops one comma at most, then the blanks before it. A comma followed by a blank is not seen, so
// callers pass text already trimmed on the right.
QStringView withoutTrailingComma(QStringView s)
{
    if (s.endsWith(u','))
        s.chop(1);
    return trimmedRight(s);
}

bool hasLetterOrDigit(QStringView s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t c = s.at(i).unicode();
        // A surrogate pair is tested as one code point, so letters outside the basic plane count
        // too.
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(s.at(i), s.at(i + 1));
            ++i;
        }
        if (QChar::isLetterOrNumber(c))
            return true;
    }
    return false;
}

// The length of texts joined by single blanks.
qsizetype joinedLength(const QStringList &texts)
{
    qsizetype length = texts.isEmpty() ? 0 : texts.size() - 1;
    for (const QString &t : texts)
        length += t.size();
    return length;
}

} // namespace

// Without a start id every paragraph is read; with an id the document does not hold, the list is
// empty. A start node that holds no text still switches reading on, so the text after it is read.
QList<Sentence> sentencesOf(const editor::EditorOps &ops, const std::optional<QString> &fromNodeId)
{
    QList<Sentence> out;
    bool started = !fromNodeId;
    for (const editor::kit::Node &node : ops.document().nodes()) {
        if (!started) {
            if (node.id != *fromNodeId)
                continue;
            started = true;
        }
        if (!node.holdsText())
            continue;
        const QString &paragraph = node.text.text();
        const QString trimmed = text::trim(paragraph);
        if (trimmed.isEmpty() || trimmed == ops.sceneSeparator())
            continue;
        // The untrimmed paragraph is split, so that start and end stay positions in the node's own
        // text, which mark lookups and later cuts index into.
        for (const voices::Sentence &s : voices::splitSentences(paragraph))
            out.append(Sentence{node.id, int(s.start), int(s.end), s.text});
    }
    return out;
}

// Joins a sentence to the one before it in the same paragraph when a spoken mark runs past the
// earlier one's end. With sentences 0..10 and 11..20 and a mark 5..15, the result is one sentence
// 0..20.
QList<Sentence> keepMarksWhole(editor::EditorOps &ops, const QList<Sentence> &sentences)
{
    const editor::SpokenOps spoken(ops);
    QList<Sentence> out;
    out.reserve(sentences.size());
    for (const Sentence &s : sentences) {
        if (!out.isEmpty() && out.back().nodeId == s.nodeId) {
            Sentence &previous = out.back();
            // The previous sentence may already have grown by a merge, so a mark over three
            // sentences joins all three, one step at a time.
            const QList<editor::SpokenMark> marks = spoken.spokenMarksIn(previous.nodeId, previous.start, previous.end);
            const bool crosses = std::any_of(marks.begin(), marks.end(),
                                             [&previous](const editor::SpokenMark &m) { return m.end > previous.end; });
            if (crosses) {
                previous.end = s.end;
                // Cut from the paragraph again rather than joined from the two texts, which keeps
                // whatever stands between the sentences and keeps the text in step with start and
                // end.
                previous.text = detail::paragraphText(ops, s.nodeId).mid(previous.start, previous.end - previous.start);
                continue;
            }
        }
        out.append(s);
    }
    return out;
}

// Strips the quotes and a trailing comma around a piece; gives an empty string when no letter or
// digit is left.
QString spokenPart(const QString &text)
{
    // Kept in a local variable because the views below point into it.
    const QString trimmed = text::trim(text);
    QStringView s = withoutTrailingComma(trimmed);
    while (!s.isEmpty() && isQuote(s.front()))
        s = trimmedLeft(s.sliced(1));
    while (!s.isEmpty() && isQuote(s.back()))
        s = trimmedRight(s.chopped(1));
    // The comma can stand on either side of the closing quote, hence the second pass: in "Hello,"
    // it only becomes the last character once the quote is gone.
    s = withoutTrailingComma(s);
    if (!hasLetterOrDigit(s))
        return {};
    return s.toString();
}

// Divides texts into parts of similar length without cutting a text or changing the order. Seven
// texts of 100 have a joined length of 706, so count is 2 and share 353; the fifth text finds 403
// before it and opens the second part, giving four and three texts.
QList<QStringList> splitEvenly(const QStringList &texts)
{
    const qsizetype length = joinedLength(texts);
    if (length <= partLength || texts.size() < 2)
        return {texts};
    const qsizetype count = (length + partLength - 1) / partLength;
    const double share = double(length) / double(count);
    QList<QStringList> parts(1);
    qsizetype partSoFar = 0; // joined length of the last part
    qsizetype before = 0;    // joined length of the texts before this one
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QString &t = texts.at(i);
        // A new part starts when the text would not fit, or when the texts so far have used up the
        // shares of the parts already open. The first condition can lead to more parts than count.
        if (!parts.back().isEmpty()
            && (partSoFar + 1 + t.size() > partLength || double(before) >= share * double(parts.size()))) {
            parts.append(QStringList());
            partSoFar = 0;
        }
        partSoFar += (parts.back().isEmpty() ? 0 : 1) + t.size();
        parts.back().append(t);
        before += (i == 0 ? 0 : 1) + t.size();
    }
    return parts;
}

namespace detail {

const QString &paragraphText(const editor::EditorOps &ops, const QString &nodeId)
{
    // Gives the returned reference something lasting to point to when the node is missing or holds
    // no text.
    static const QString none;
    const editor::kit::Node *node = ops.document().nodeById(nodeId);
    return node && node->holdsText() ? node->text.text() : none;
}

// Gives the sorted, distinct borders at which a range changes style. For the range 10..50 and a
// styled mark 20..60 they are 10, 20 and 50. The range needs start <= end, which std::clamp relies
// on.
QList<int> cutPoints(editor::EditorOps &ops, const QString &nodeId, int start, int end)
{
    QList<int> cuts{start, end};
    for (const editor::SpokenMark &m : editor::SpokenOps(ops).spokenMarksIn(nodeId, start, end)) {
        if (m.style.isEmpty())
            continue;
        cuts.append(std::clamp(m.start, start, end));
        cuts.append(std::clamp(m.end, start, end));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// Gives the text to speak for one piece, or none when neither words nor sounds are left. Part of a
// sentence loses its outer quotes and comma through spokenPart; a whole sentence is only trimmed.
std::optional<QString> pieceText(editor::EditorOps &ops, const QString &paragraph, const QString &nodeId, int start,
                                 int end, bool wholeSentence, const voicelib::Pronunciations &pronunciations,
                                 const std::optional<QString> &runEngine)
{
    const QString said = editor::speakable(paragraph, start, end, editor::SpokenOps(ops).spokenIn(nodeId, start, end));
    const QString cleaned = text::trimLeft(wholeSentence ? text::trim(said) : spokenPart(said));
    // The style is taken off before the pronunciations are applied and put back afterwards, so
    // replacements work on the text without it. The piece's own markup wins over runEngine.
    auto [style, rest] = voices::SpeechMarkup::parse(cleaned);
    if (!style.g)
        style.g = runEngine;
    const QString text = voices::SpeechMarkup::styled(pronunciations.apply(rest), style);
    if (text::trim(voices::SpeechMarkup::plain(text)).isEmpty() && voices::SpeechMarkup::soundsIn(text).isEmpty())
        return std::nullopt;
    return text;
}

// The three lists run in parallel, one entry per piece, and the groups hold indices into them. A
// piece joins the group before it only with the same voice, paragraph and style.
QList<PieceGroup> groupPieces(const QList<int> &sentences, const QList<QString> &nodes, const QStringList &texts,
                              const std::function<bool(int, int)> &sameVoice)
{
    // Whole groups first, then each split evenly.
    QList<PieceGroup> whole;
    QList<voices::SpeechStyle> lastStyle;
    for (int i = 0; i < int(texts.size()); ++i) {
        const voices::SpeechStyle style = voices::SpeechMarkup::styleOf(texts.at(i));
        if (!whole.isEmpty()) {
            const int last = whole.back().pieces.back();
            if (sameVoice(last, i) && nodes.at(last) == nodes.at(i) && lastStyle.back() == style) {
                whole.back().pieces.append(i);
                continue;
            }
        }
        whole.append(PieceGroup{{i}, 0});
        lastStyle.append(style);
    }
    for (qsizetype g = 0; g < whole.size(); ++g) {
        if (g + 1 == whole.size()) {
            whole[g].pause = pauseAtEnd;
            continue;
        }
        const int last = whole.at(g).pieces.back();
        const int next = whole.at(g + 1).pieces.front();
        if (sentences.at(last) == sentences.at(next))
            whole[g].pause = pauseInSentence;
        else if (nodes.at(last) == nodes.at(next))
            whole[g].pause = pauseBetweenSentences;
        else
            whole[g].pause = pauseBetweenParagraphs;
    }
    QList<PieceGroup> out;
    out.reserve(whole.size());
    for (const PieceGroup &group : std::as_const(whole)) {
        QStringList groupTexts;
        for (int p : group.pieces)
            groupTexts.append(texts.at(p));
        const QList<QStringList> parts = splitEvenly(groupTexts);
        int first = 0;
        for (qsizetype k = 0; k < parts.size(); ++k) {
            const int count = int(parts.at(k).size());
            // Parts inside a group are followed by 0.35, and only the last part keeps the pause
            // worked out for the whole group. The counts add up to the group's size, so no piece
            // is lost or repeated.
            out.append(PieceGroup{group.pieces.mid(first, count), k + 1 == parts.size() ? group.pause : 0.35});
            first += count;
        }
    }
    return out;
}

} // namespace detail

QString AudioSegment::toString() const
{
    return u"AudioSegment("_s + nodeId + u", "_s + voice.value_or(u"narrator"_s) + u", "_s + text + u')';
}

// The zero character keeps voice "ab" with text "c" apart from voice "a" with text "bc". The key
// is the first 20 hex digits of the hash; changing the order, the separator or the length would
// make earlier keys stop matching.
QString AudioSegment::keyOf(const QString &text, const QString &voiceKey)
{
    // One string, so the zero character is encoded like any other and a lone
    // surrogate on either side of it stays lone.
    const QByteArray bytes = text::encodeUtf8(voiceKey + QChar(u'\0') + text);
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
    return QString::fromLatin1(digest.left(20));
}

QList<AudioSegment> segmentsOf(const format::DocumentText &document, const ReadingEngines &engines,
                               const std::optional<QString> &narratorVoice,
                               const voicelib::Pronunciations &pronunciations, const QString &sceneSeparator,
                               const QList<data::SpeakerSpan> &speakers, const QList<voicelib::SpokenSpan> &spoken,
                               const ByCharacter<std::optional<QString>> &voices)
{
    if (text::trim(document.plainText()).isEmpty())
        return {};
    const std::shared_ptr<editor::EditorOps> ops = pageOps(document, sceneSeparator, speakers, spoken);
    const QList<Sentence> sentences = keepMarksWhole(*ops, sentencesOf(*ops));
    QHash<QString, std::optional<QString>> voiceOf;
    for (const auto &[id, voice] : voices)
        voiceOf.insert(id, voice);
    // An unknown character and one without a voice both give none. The lookup holds voiceOf by
    // reference and must not outlive this call.
    const std::function<std::optional<QString>(const QString &)> lookup =
        [&voiceOf](const QString &id) { return voiceOf.value(id); };
    const QList<VoicedPiece<QString>> pieces =
        voicedPieces<QString>(*ops, sentences, narratorVoice.value_or(QString()), engines, pronunciations, lookup);
    QList<AudioSegment> out;
    for (const PieceGroup &group : groupPieces(pieces, sentences)) {
        QStringList texts;
        for (int p : group.pieces)
            texts.append(pieces.at(p).text);
        const VoicedPiece<QString> &last = pieces.at(group.pieces.back());
        AudioSegment segment;
        segment.nodeId = sentences.at(last.sentence).nodeId;
        segment.text = texts.join(u' ');
        // A narrator without a voice went into the pieces as an empty string and becomes none
        // again here.
        if (!last.voice.isEmpty())
            segment.voice = last.voice;
        segment.pause = group.pause;
        out.append(segment);
    }
    return out;
}

// A node without a file gives no segments. The session is held by reference across the waits, so
// it must outlive the task; the other arguments are copies. The session needs a current project,
// as its scene separator is read without a check.
QCoro::Task<QList<AudioSegment>> documentSegments(data::ProjectSession &session, format::BinderNode node,
                                                  Narration narration, voicelib::Pronunciations pronunciations)
{
    if (!node.file)
        co_return QList<AudioSegment>();
    // Text and separator are both read before the first wait, so they belong to the same moment.
    const format::ProjectFolder &folder = session.folder();
    const format::DocumentText document = folder.readText(*node.file);
    const QString separator = session.current()->meta.sceneSeparator;
    voicelib::SpeakerRepository speakerStore(session);
    voicelib::SpokenRepository spokenStore(session);
    auto readingSpeakers = speakerStore.forDocument(node.id);
    const QList<data::SpeakerSpan> speakers = co_await readingSpeakers;
    auto readingSpoken = spokenStore.forDocument(node.id);
    const QList<voicelib::SpokenSpan> spoken = co_await readingSpoken;
    co_return segmentsOf(document, narration.engines, narration.narratorVoice, pronunciations, separator, speakers,
                         spoken, narration.voices);
}

} // namespace tolvi::narration

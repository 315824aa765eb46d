#pragma once

#include "cast.h"

#include "data/speakerspan.h"
#include "editor/editorops.h"
#include "editor/speakermarks.h"
#include "format/bindernode.h"
#include "format/documenttext.h"
#include "voicelib/stores/pronunciations.h"
#include "voicelib/stores/spokenspan.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tolvi::data {
class ProjectSession;
}

// Cutting a document into what narration speaks: sentences, voiced pieces,
// groups with the pause after each, and segments with their store keys.
// Reading aloud, pre-rendering and the audiobook all cut through here, so one
// passage in one voice gives one key wherever it is spoken. Synchronous, UI
// thread; every offset and length is in UTF-16 code units.
namespace tolvi::narration {

// One sentence of one paragraph: [start, end) of its node's text.
struct Sentence
{
    QString nodeId;
    int start = 0;
    int end = 0;
    QString text;

    bool operator==(const Sentence &) const = default;
};

// The sentences of the document's text nodes, from the node `fromNodeId` on
// when given (none when no node has that id). Blank paragraphs and scene
// breaks give none.
QList<Sentence> sentencesOf(const editor::EditorOps &ops, const std::optional<QString> &fromNodeId = std::nullopt);

// The sentences with each run that a spoken mark crosses joined into one,
// so that no mark is cut by a sentence end.
QList<Sentence> keepMarksWhole(editor::EditorOps &ops, const QList<Sentence> &sentences);

// A stretch of one sentence spoken by one voice in one style: the index of
// its sentence, its speakable text (with its style's markup in front), and
// the voice, a value of the caller's choosing.
template <typename V>
struct VoicedPiece
{
    int sentence = 0;
    QString text;
    V voice;

    bool operator==(const VoicedPiece &) const = default;
};

// Where a piece came from: [start, end) of a paragraph's text.
struct PieceRange
{
    QString nodeId;
    int start = 0;
    int end = 0;

    bool operator==(const PieceRange &) const = default;
};

// A part of a sentence that several voices share, as it is said: no
// quotation marks around it and no comma that closed a quote; empty when no
// letter or digit is left.
QString spokenPart(const QString &text);

// Consecutive pieces read in one breath, and the silence after them.
struct PieceGroup
{
    QList<int> pieces;
    double pause = 0;

    bool operator==(const PieceGroup &) const = default;
};

// The texts in order as parts of at most about 600 characters each (joined
// by single blanks), evenly sized; a text is never cut, so only a part of
// one text can be longer.
QList<QStringList> splitEvenly(const QStringList &texts);

namespace detail {

// The cut points of a run: its ends and the ends, clamped to the run, of
// every styled spoken mark over it; sorted, once each.
QList<int> cutPoints(editor::EditorOps &ops, const QString &nodeId, int start, int end);

// The piece text of [start, end) of a paragraph, or none when nothing in it
// would be heard.
std::optional<QString> pieceText(editor::EditorOps &ops, const QString &paragraph, const QString &nodeId, int start,
                                 int end, bool wholeSentence, const voicelib::Pronunciations &pronunciations,
                                 const std::optional<QString> &runEngine);

const QString &paragraphText(const editor::EditorOps &ops, const QString &nodeId);

QList<PieceGroup> groupPieces(const QList<int> &sentences, const QList<QString> &nodes, const QStringList &texts,
                              const std::function<bool(int, int)> &sameVoice);

} // namespace detail

// The voiced pieces of the sentences: each speaker run takes the voice
// `voiceOf` gives its character (the narrator's voice for no character or
// none) and the engine `engines` gives it; runs of one voice and engine join,
// and styled spoken marks cut a run. When `ranges` is given it receives the
// stretch of each piece made, in step with the pieces.
template <typename V>
QList<VoicedPiece<V>> voicedPieces(editor::EditorOps &ops, const QList<Sentence> &sentences, const V &narratorVoice,
                                   const ReadingEngines &engines, const voicelib::Pronunciations &pronunciations,
                                   const std::function<std::optional<V>(const QString &)> &voiceOf,
                                   QList<PieceRange> *ranges = nullptr)
{
    struct Run
    {
        int start;
        int end;
        V voice;
        std::optional<QString> engine;
    };
    const editor::SpeakerOps speakers(ops);
    QList<VoicedPiece<V>> pieces;
    for (int i = 0; i < sentences.size(); ++i) {
        const Sentence &s = sentences.at(i);
        QList<Run> runs;
        for (const editor::SpeakerRun &r : speakers.speakerRuns(s.nodeId, s.start, s.end)) {
            V voice = narratorVoice;
            if (r.speaker) {
                if (std::optional<V> own = voiceOf(*r.speaker))
                    voice = std::move(*own);
            }
            std::optional<QString> engine = engines.of(r.speaker);
            if (!runs.isEmpty() && runs.back().voice == voice && runs.back().engine == engine)
                runs.back().end = r.end;
            else
                runs.append(Run{r.start, r.end, std::move(voice), std::move(engine)});
        }
        const QString &paragraph = detail::paragraphText(ops, s.nodeId);
        for (const Run &run : runs) {
            const QList<int> cuts = detail::cutPoints(ops, s.nodeId, run.start, run.end);
            for (qsizetype c = 0; c + 1 < cuts.size(); ++c) {
                std::optional<QString> text = detail::pieceText(ops, paragraph, s.nodeId, cuts.at(c), cuts.at(c + 1),
                                                                runs.size() == 1, pronunciations, run.engine);
                if (!text)
                    continue;
                pieces.append(VoicedPiece<V>{i, std::move(*text), run.voice});
                if (ranges)
                    ranges->append(PieceRange{s.nodeId, cuts.at(c), cuts.at(c + 1)});
            }
        }
    }
    return pieces;
}

// The pieces in groups of one voice, one paragraph and one speech style,
// each followed by 1.5 s at the end, 0.15 s before another voice in the same
// sentence, 0.35 s before the next sentence of the paragraph and 0.7 s
// before the next paragraph; a group longer than about 600 characters is
// split evenly, 0.35 s between its parts.
template <typename V>
QList<PieceGroup> groupPieces(const QList<VoicedPiece<V>> &pieces, const QList<Sentence> &sentences)
{
    QList<int> indexes;
    QList<QString> nodes;
    QStringList texts;
    indexes.reserve(pieces.size());
    nodes.reserve(pieces.size());
    texts.reserve(pieces.size());
    for (const VoicedPiece<V> &p : pieces) {
        indexes.append(p.sentence);
        nodes.append(sentences.at(p.sentence).nodeId);
        texts.append(p.text);
    }
    return detail::groupPieces(indexes, nodes, texts,
                               [&pieces](int a, int b) { return pieces.at(a).voice == pieces.at(b).voice; });
}

// One unit of rendered narration.
struct AudioSegment
{
    QString nodeId; // the paragraph of its last piece; empty for a spoken title
    QString text;   // the pieces joined by one blank, markup and sound tags kept
    std::optional<QString> voice; // none is the narrator's voice
    double pause = 0;             // seconds of silence after it

    // "AudioSegment(" node id, ", ", the voice or "narrator", ", ", text, ")".
    QString toString() const;

    // The name of a segment's takes in the audio store: the first 20
    // lower-case hexadecimal digits of the SHA-1 of the UTF-8 of the voice
    // key, one zero byte and the text (a lone surrogate as U+FFFD).
    static QString keyOf(const QString &text, const QString &voiceKey);

    bool operator==(const AudioSegment &) const = default;
};

// The segments of a stored document read by the given voices: the narrator
// voice (none when no voice can read) and each character's entry of
// `voices`. A blank document gives none.
QList<AudioSegment> segmentsOf(const format::DocumentText &document, const ReadingEngines &engines,
                               const std::optional<QString> &narratorVoice,
                               const voicelib::Pronunciations &pronunciations, const QString &sceneSeparator,
                               const QList<data::SpeakerSpan> &speakers, const QList<voicelib::SpokenSpan> &spoken,
                               const ByCharacter<std::optional<QString>> &voices);

// The segments of a binder node's stored document with its stored marks;
// none for a node without a file. StateError "No project open" without a
// project folder.
QCoro::Task<QList<AudioSegment>> documentSegments(data::ProjectSession &session, format::BinderNode node,
                                                  Narration narration, voicelib::Pronunciations pronunciations);

} // namespace tolvi::narration

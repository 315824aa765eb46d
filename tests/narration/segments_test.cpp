/*
 * Checks the path from a document's paragraphs to the voiced, timed pieces of text that get read
 * aloud. Small helpers build a page and place speaker spans and spoken marks on it by searching
 * the text, so the expected results rest on real offsets. Some tests run the whole cut with
 * segmentsOf; others build page ops and take the stages one by one: sentences, voiced pieces,
 * groups with pauses, even splits. The cast is shared by the tests: Kit with a voice and engine,
 * Sam with neither, and a narrator. The last tests cover segment keys, running time and malformed
 * marks.
 */
#include "narration/segments.h"

#include "narration/pageops.h"

#include "testsupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using narration::AudioSegment;
using narration::PieceGroup;
using narration::PieceRange;
using narration::Sentence;
using narration::VoicedPiece;

namespace {

// A paragraph before it becomes a document. Speaker spans and spoken marks refer to it by `id` and
// count their offsets in `text`.
struct Para
{
    QString id;
    QString text;
};

// Gives each paragraph a single run, so an offset found in Para::text is also the offset in the
// finished paragraph.
format::DocumentText page(const QList<Para> &paras)
{
    QList<format::Paragraph> list;
    for (const Para &p : paras)
        list.append(format::Paragraph(p.id, {format::Run(p.text)}));
    return format::DocumentText(list);
}

// Finds the first occurrence of `part` and returns a half-open range in UTF-16 units. "two. Three
// four. Five" in "One two. Three four. Five six." gives {4, 25}. A part that repeats in the
// paragraph can't be reached beyond its first place.
std::pair<int, int> spanOf(const Para &p, const QString &part)
{
    const int start = int(p.text.indexOf(part));
    // A part that isn't there fails the test without stopping it, and the range returned then
    // starts at -1.
    EXPECT_GE(start, 0) << part.toStdString();
    return {start, start + int(part.size())};
}

data::SpeakerSpan speaker(const Para &p, const QString &part, const QString &who)
{
    const auto [start, end] = spanOf(p, part);
    return {p.id, start, end, who};
}

// Marks `part` to be said as `say`. Without an emotion or engine the mark only replaces words;
// with one of them the part becomes a piece with its own style, even when `say` equals the text it
// covers.
voicelib::SpokenSpan spoken(const Para &p, const QString &part, const QString &say,
                            std::optional<voices::SpeechEmotion> emotion = std::nullopt,
                            std::optional<QString> engine = std::nullopt)
{
    voicelib::SpokenSpan s;
    s.para = p.id;
    std::tie(s.start, s.end) = spanOf(p, part);
    s.say = say;
    s.emotion = emotion;
    s.engine = std::move(engine);
    return s;
}

QString ming(const QString &text)
{
    return u"\uE000g=ming\uE001"_s + text;
}

// A paragraph holding just this text is a scene break and is not read, even with spaces before it.
const QString separator = u"* * *"_s;
const QString narrator = u"narr000001"_s;
const QString kitVoice = u"kitvoice01"_s;

// Kit reads in a voice of their own under "ming"; Sam has no voice, so reads
// in the narrator's voice with the narrator's engine (none).
narration::ReadingEngines engines()
{
    narration::ReadingEngines e;
    e.characters = {{u"kit"_s, u"ming"_s}, {u"sam"_s, std::nullopt}};
    return e;
}

// Sam is listed with an empty voice, which makes his lines fall back to the narrator's voice.
const narration::ByCharacter<std::optional<QString>> voicesOfScene{{u"kit"_s, kitVoice}, {u"sam"_s, std::nullopt}};

// A pronunciation changes the spoken text and leaves the document alone: "said Ann." is read as
// "said Ahn."
const voicelib::Pronunciations ahn({{u"Ann"_s, u"Ahn"_s}});

TEST(SegmentsOf, CutsASceneIntoVoicedSegmentsWithTheirPauses)
{
    const Para tagged{u"pa0001"_s, u"\u201CCome in,\u201D said Ann."_s};
    const Para shared{u"pa0002"_s, u"\u201CSit,\u201D Ann said."_s};
    const Para styled{u"pa0003"_s, u"Dr. Reed waved. Hurry!"_s};
    const Para engined{u"pa0004"_s, u"He said it with a grin."_s};
    const Para across{u"pa0005"_s, u"It was late. Very late."_s};
    const Para laugh{u"pa0006"_s, u"\u201CNo,\u201D [laughs]"_s};
    const Para dash{u"pa0007"_s, u"\u201CFine\u201D \u2014"_s};
    const Para sceneBreak{u"pa0008"_s, separator};
    const Para blank{u"pa0009"_s, u" \t "_s};
    const Para last{u"pa0010"_s, u"The end."_s};
    // The order matters, because a segment's pause depends on what follows it. `last` has to stay
    // at the end to get the closing 1.5, and the break and the blank stand before it to show that
    // they don't lengthen the pause after "Fine".
    const format::DocumentText document =
        page({tagged, shared, styled, engined, across, laugh, dash, sceneBreak, blank, last});
    // Text outside a speaker span belongs to the narrator. That is why "said Ann." and "[laughs]"
    // come out as separate segments after Kit's quotes.
    const QList<data::SpeakerSpan> speakers{
        speaker(tagged, u"\u201CCome in,\u201D"_s, u"kit"_s),
        speaker(shared, u"\u201CSit,\u201D"_s, u"sam"_s),
        speaker(laugh, u"\u201CNo,\u201D"_s, u"kit"_s),
        speaker(dash, u"\u201CFine\u201D"_s, u"kit"_s),
    };
    // The mark over "late. Very" covers 7 to 17 and so runs over the sentence end at 12. Its
    // replacement has a comma there, which turns the two sentences into "It was late, very late."
    const QList<voicelib::SpokenSpan> marks{
        spoken(styled, u"Dr."_s, u"Doctor"_s),
        spoken(styled, u"Hurry!"_s, u"Hurry!"_s, voices::SpeechEmotion::Excited),
        spoken(engined, u"with a grin."_s, u"with a grin."_s, std::nullopt, u"voxcpm"_s),
        spoken(across, u"late. Very"_s, u"late, very"_s),
    };
    const QList<AudioSegment> segments =
        narration::segmentsOf(document, engines(), narrator, ahn, separator, speakers, marks, voicesOfScene);
    // The pauses follow from the next segment: 0.15 if it continues the same sentence, 0.35 if it
    // starts another sentence of the paragraph, 0.7 if it is in a later paragraph, and 1.5 when
    // nothing follows.
    const QList<AudioSegment> expected{
        // The quote in Kit's voice without its marks and comma, the tag in
        // the narrator's, with its pronunciation.
        {tagged.id, ming(u"Come in"_s), kitVoice, 0.15},
        {tagged.id, u"said Ahn."_s, narrator, 0.7},
        // Sam reads as the narrator: one piece, trimmed, quotes kept.
        {shared.id, u"\u201CSit,\u201D Ahn said."_s, narrator, 0.7},
        // A plain spoken mark is said in place; an emotion is a style of its own.
        {styled.id, u"Doctor Reed waved."_s, narrator, 0.35},
        {styled.id, u"\uE000e=excited\uE001Hurry!"_s, narrator, 0.7},
        {engined.id, u"He said it"_s, narrator, 0.15},
        {engined.id, u"\uE000g=voxcpm\uE001with a grin."_s, narrator, 0.7},
        // The mark across the sentence end makes one sentence of both.
        {across.id, u"It was late, very late."_s, narrator, 0.7},
        {laugh.id, ming(u"No"_s), kitVoice, 0.15},
        {laugh.id, u"[laughs]"_s, narrator, 0.7},
        // The dash alone is not said; the break and the blank give nothing.
        {dash.id, ming(u"Fine"_s), kitVoice, 0.7},
        {last.id, u"The end."_s, narrator, 1.5},
    };
    // Stops here on a wrong count, since the loop below indexes both lists by the expected size.
    ASSERT_EQ(segments.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments.at(i).toString().toStdString(), expected.at(i).toString().toStdString());
        // The pause needs its own check because toString() shows just the paragraph, voice and
        // text.
        EXPECT_EQ(segments.at(i).pause, expected.at(i).pause);
    }
}

// A narrator without a voice still gets segments: their voice stays empty and toString() prints
// "narrator" in its place. Blank paragraphs and an empty document give an empty list.
TEST(SegmentsOf, NarratorWithoutAVoiceAndABlankDocument)
{
    const Para p{u"pb0001"_s, u"\u201CHi,\u201D said Kit."_s};
    const QList<AudioSegment> segments = narration::segmentsOf(
        page({p}), engines(), std::nullopt, {}, separator, {speaker(p, u"\u201CHi,\u201D"_s, u"kit"_s)}, {},
        voicesOfScene);
    ASSERT_EQ(segments.size(), 2);
    EXPECT_EQ(segments.at(0).voice, kitVoice);
    EXPECT_EQ(segments.at(1).voice, std::nullopt);
    EXPECT_EQ(segments.at(1).toString(), u"AudioSegment(pb0001, narrator, said Kit.)"_s);
    EXPECT_TRUE(narration::segmentsOf(page({{u"pb0002"_s, u"  "_s}}), engines(), narrator, {}, separator, {}, {},
                                      voicesOfScene)
                    .isEmpty());
    EXPECT_TRUE(narration::segmentsOf({}, engines(), narrator, {}, separator, {}, {}, voicesOfScene).isEmpty());
}

TEST(Sentences, SkipBreaksAndBlanksStartWhereAskedAndKeepMarksWhole)
{
    const Para one{u"pc0001"_s, u"One two. Three four. Five six. Seven eight."_s};
    const Para sceneBreak{u"pc0002"_s, u"  "_s + separator};
    const Para two{u"pc0003"_s, u"Last one."_s};
    // The mark covers 4 to 25, so it begins inside the first sentence and ends inside the third.
    const auto ops = narration::pageOps(page({one, sceneBreak, two}), separator, {},
                                        {spoken(one, u"two. Three four. Five"_s, u"two, three four, five"_s)});
    // Sentences are cut from the written text, so the mark doesn't join them yet. Ranges are
    // half-open and leave out the space between sentences: "One two." is 0 to 8 and the next one
    // starts at 9.
    const QList<Sentence> all = narration::sentencesOf(*ops);
    EXPECT_EQ(all, (QList<Sentence>{{one.id, 0, 8, u"One two."_s},
                                    {one.id, 9, 20, u"Three four."_s},
                                    {one.id, 21, 30, u"Five six."_s},
                                    {one.id, 31, 43, u"Seven eight."_s},
                                    {two.id, 0, 9, u"Last one."_s}}));
    // Reading can start at a given paragraph. If that one is a scene break, it starts with the
    // next sentence there is; an unknown id gives nothing instead of falling back to the
    // beginning.
    EXPECT_EQ(narration::sentencesOf(*ops, two.id), all.mid(4));
    EXPECT_EQ(narration::sentencesOf(*ops, sceneBreak.id), all.mid(4));
    EXPECT_TRUE(narration::sentencesOf(*ops, u"nothere"_s).isEmpty());
    // One mark over three sentences joins all three.
    EXPECT_EQ(narration::keepMarksWhole(*ops, all),
              (QList<Sentence>{{one.id, 0, 30, u"One two. Three four. Five six."_s}, all.at(3), all.at(4)}));
}

// Each kept piece must have its range at the same index, so a piece that is dropped must drop its
// range too. Otherwise "Go!" would be paired with the place of the dash.
TEST(VoicedPieces, RangesStayInStepWithThePiecesKept)
{
    const Para p{u"pd0001"_s, u"\u201CFine\u201D \u2014 \u201CGo!\u201D"_s};
    const auto ops = narration::pageOps(page({p}), separator,
                                        {speaker(p, u"\u201CFine\u201D"_s, u"kit"_s), speaker(p, u"\u201CGo!\u201D"_s, u"kit"_s)},
                                        {});
    const QList<Sentence> sentences = narration::sentencesOf(*ops);
    QList<PieceRange> ranges;
    const std::function<std::optional<int>(const QString &)> voiceOf = [](const QString &id) {
        return id == u"kit" ? std::optional<int>(7) : std::nullopt;
    };
    // The voice is a template parameter, so plain ints can stand for voices: 0 is the narrator and
    // 7 is Kit. A 0 in the result would mean that the dash had been kept.
    const QList<VoicedPiece<int>> pieces =
        narration::voicedPieces<int>(*ops, sentences, 0, engines(), {}, voiceOf, &ranges);
    // The dash between the two quotes has nothing to say.
    EXPECT_EQ(pieces, (QList<VoicedPiece<int>>{{0, ming(u"Fine"_s), 7}, {0, ming(u"Go!"_s), 7}}));
    // The ranges cover the written quotes with their marks, 0 to 6 and 9 to 14, though the spoken
    // texts have lost them.
    EXPECT_EQ(ranges, (QList<PieceRange>{{p.id, 0, 6}, {p.id, 9, 14}}));
}

// Quotes, white space and a closing comma are peeled off in layers, so "  'Yes'  ", becomes Yes,
// while a full stop stays. A part without a letter or digit becomes empty, which is how a lone
// dash drops out of the reading.
TEST(SpokenPart, SaysASharedPartWithoutQuotesOrTheClosingComma)
{
    struct Case
    {
        const char *name;
        QString in;
        QString out;
    };
    // The astral digit takes two UTF-16 units, and neither half is a digit by itself, so the
    // search for something to say has to go by whole code points.
    const Case cases[] = {
        {"a quote closed by a comma", u" \u201CCome in,\u201D "_s, u"Come in"_s},
        {"straight quotes and white space", u"\"  'Yes'  \","_s, u"Yes"_s},
        {"a dialogue tag", u" said Ann."_s, u"said Ann."_s},
        {"only punctuation", u" \u2014 ,"_s, QString()},
        {"only quotes", u"\u2018\u2019\""_s, QString()},
        {"a sound tag has letters", u"[laughs]"_s, u"[laughs]"_s},
        {"another script", u"\u00AB\u0416\u00BB"_s, u"\u00AB\u0416\u00BB"_s},
        {"an astral digit", u"\U0001D7D9"_s, u"\U0001D7D9"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(narration::spokenPart(c.in), c.out);
    }
}

// Builds pieces from pairs of sentence index and voice. They share one text, so grouping can
// depend on just the sentence, the voice and the total length.
QList<VoicedPiece<int>> piecesOf(const QList<std::pair<int, int>> &sentenceAndVoice, const QString &text = u"x"_s)
{
    QList<VoicedPiece<int>> pieces;
    for (const auto &[sentence, voice] : sentenceAndVoice)
        pieces.append({sentence, text, voice});
    return pieces;
}

TEST(GroupPieces, PausesFollowWhatComesNext)
{
    // Sentences 0 and 1 are in one paragraph, 2 in the next.
    const QList<Sentence> sentences{{u"p1"_s, 0, 1, {}}, {u"p1"_s, 2, 3, {}}, {u"p2"_s, 0, 1, {}}};
    struct Case
    {
        const char *name;
        QList<VoicedPiece<int>> pieces;
        QList<PieceGroup> groups;
    };
    // Same sentence and same voice, but the second text carries a style of its own, which must be
    // enough to start a new group.
    QList<VoicedPiece<int>> styles = piecesOf({{0, 1}, {0, 1}});
    styles[1].text = u"\uE000e=sad\uE001x"_s;
    // A group lists piece indexes and the pause after its last piece. One voice runs on over a
    // sentence end but not over a paragraph end: pieces 0 and 1 join, and piece 2 stands alone
    // although its voice is the same.
    const Case cases[] = {
        {"one voice over two sentences, then a new paragraph", piecesOf({{0, 1}, {1, 1}, {2, 1}}),
         {{{0, 1}, 0.7}, {{2}, 1.5}}},
        {"another voice in the next sentence", piecesOf({{0, 1}, {1, 2}}), {{{0}, 0.35}, {{1}, 1.5}}},
        {"another voice in the same sentence", piecesOf({{0, 1}, {0, 2}}), {{{0}, 0.15}, {{1}, 1.5}}},
        {"another style in the same voice", styles, {{{0}, 0.15}, {{1}, 1.5}}},
        {"nothing", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(narration::groupPieces(c.pieces, sentences), c.groups);
    }
}

TEST(GroupPieces, LongGroupsSplitEvenlyWithShortPausesBetween)
{
    // With a single sentence and a single voice, length is the one thing left that can split a
    // group.
    const QList<Sentence> sentences{{u"p1"_s, 0, 1, {}}};
    const auto same = [](int count, int length) {
        return piecesOf(QList<std::pair<int, int>>(count, {0, 1}), QString(length, u'a'));
    };
    const auto indexes = [](int from, int to) {
        QList<int> list;
        for (int i = from; i < to; ++i)
            list.append(i);
        return list;
    };
    struct Case
    {
        const char *name;
        QList<VoicedPiece<int>> pieces;
        QList<PieceGroup> groups;
    };
    // Lengths count one character between joined pieces: seven of 99 make 693 + 6 = 699, and
    // twelve make 1199, split into two of 599. Two pieces of 300 would make 601, which is too
    // long, so three of them stay apart. A split pauses 0.35 although the sentence goes on.
    const Case cases[] = {
        // 699 characters: 399 and 299.
        {"seven of 99", same(7, 99), {{indexes(0, 4), 0.35}, {indexes(4, 7), 1.5}}},
        {"twelve of 99", same(12, 99), {{indexes(0, 6), 0.35}, {indexes(6, 12), 1.5}}},
        {"three of 300", same(3, 300), {{{0}, 0.35}, {{1}, 0.35}, {{2}, 1.5}}},
        {"one of 900", same(1, 900), {{{0}, 1.5}}},
        {"599 in all", same(6, 99), {{indexes(0, 6), 1.5}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(narration::groupPieces(c.pieces, sentences), c.groups);
    }
}

TEST(SplitEvenly, KeepsPartsNearTheirShareAndNeverCutsAText)
{
    // Reduces the result to the number of texts in each part; the cases below compare these
    // counts, not lengths.
    const auto sizes = [](const QList<QStringList> &parts) {
        QList<qsizetype> out;
        for (const QStringList &p : parts)
            out.append(p.size());
        return out;
    };
    const auto texts = [](QList<int> lengths) {
        QStringList out;
        for (int l : lengths)
            out.append(QString(l, u'b'));
        return out;
    };
    struct Case
    {
        const char *name;
        QStringList in;
        QList<qsizetype> parts;
    };
    // Empty input still gives one part, holding no texts. A text longer than a part stays whole
    // and alone, and its short neighbours are not added to it. Eighteen texts of 99 make 1782 + 17
    // = 1799, which gives three parts of 599.
    const Case cases[] = {
        {"nothing", {}, {0}},
        {"one long text", texts({2000}), {1}},
        {"a long text among short ones", texts({10, 1500, 10}), {1, 1, 1}},
        {"601 in all", texts({300, 300}), {1, 1}},
        {"1799 in small texts: three parts", texts(QList<int>(18, 99)), {6, 6, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sizes(narration::splitEvenly(c.in)), c.parts);
    }
}

TEST(SegmentKey, IsTheSha1OfTheVoiceKeyAZeroByteAndTheText)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        QString voiceKey;
        QString text;
        QString printf; // the same bytes, written by hand
    };
    // The octal escapes spell out the UTF-8 bytes, so the expected sum doesn't depend on Qt's
    // conversion. A lone surrogate has no UTF-8 form and is hashed as the three bytes of U+FFFD,
    // \357\277\275.
    const Case cases[] = {
        {"ascii", u"kitvoice01"_s, u"Hello there."_s, u"kitvoice01\\000Hello there."_s},
        {"an astral letter", u"v"_s, u"\U0001D49Clpha"_s, u"v\\000\\360\\235\\222\\234lpha"_s},
        {"a lone surrogate", u"v"_s, u"a"_s + QChar(0xD800) + u"b"_s, u"v\\000a\\357\\277\\275b"_s},
        {"markup", u"zezuzezo:M2"_s, u"\uE000g=zonos\uE001Hi"_s, u"zezuzezo:M2\\000\\356\\200\\200g=zonos\\356\\200\\201Hi"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes stand inside single quotes as printf's format, so a new case must not contain
        // a single quote or a bare percent sign. The key is the first 20 of the sum's 40 hex
        // digits.
        const QString sum = test::runIn(dir.path(), u"sh"_s, {u"-c"_s, u"printf '"_s + c.printf + u"' | sha1sum"_s});
        EXPECT_EQ(AudioSegment::keyOf(c.text, c.voiceKey), sum.left(20));
    }
    EXPECT_NE(AudioSegment::keyOf(u"Hi"_s, u"a"_s), AudioSegment::keyOf(u"Hi"_s, u"b"_s));
    // Where the zero byte sits matters: "ab" + "c" is not "a" + "bc".
    EXPECT_NE(AudioSegment::keyOf(u"c"_s, u"ab"_s), AudioSegment::keyOf(u"bc"_s, u"a"_s));

    // The same passage in two places and two pauses has one key.
    const QList<AudioSegment> first =
        narration::segmentsOf(page({{u"pe0001"_s, u"Same words."_s}, {u"pe0002"_s, u"More."_s}}), engines(), narrator,
                              {}, separator, {}, {}, voicesOfScene);
    const QList<AudioSegment> second = narration::segmentsOf(page({{u"pf0001"_s, u"Same words."_s}}), engines(),
                                                             narrator, {}, separator, {}, {}, voicesOfScene);
    ASSERT_EQ(first.size(), 2);
    ASSERT_EQ(second.size(), 1);
    // Shows that the two segments really differ: the first is followed by another paragraph and
    // the second ends its document. The equal keys below then prove that neither place nor pause
    // enters the key.
    EXPECT_NE(first.at(0).pause, second.at(0).pause);
    EXPECT_EQ(AudioSegment::keyOf(first.at(0).text, u"k"_s), AudioSegment::keyOf(second.at(0).text, u"k"_s));
}

// The four steps over a document of `words` words in paragraphs of 100, a
// sentence every 10 words and a speaker mark in every paragraph.
qint64 cutMicros(int words)
{
    QList<Para> paras;
    QList<data::SpeakerSpan> speakers;
    for (int p = 0; p < words / 100; ++p) {
        QString text;
        // Each tenth word ends with a full stop and the one after it has a capital, which makes
        // ten sentences of ten words per paragraph.
        for (int w = 0; w < 100; ++w)
            text += (w % 10 == 0 ? u"Word"_s : u"word"_s) + (w % 10 == 9 ? u". "_s : u" "_s);
        const Para para{u"q"_s + QString::number(p).rightJustified(6, u'0'), text.trimmed()};
        paras.append(para);
        // A word and its space take five characters, so 5 to 40 covers the second to eighth words.
        // The span lies within the first sentence and cuts it into narrator, Kit and narrator.
        speakers.append({para.id, 5, 40, u"kit"_s});
    }
    const auto ops = narration::pageOps(page(paras), separator, speakers, {});
    const std::function<std::optional<QString>(const QString &)> voiceOf = [](const QString &) {
        return std::optional<QString>(kitVoice);
    };
    // The timer starts after the page ops are built, so the time covers just the four steps.
    QElapsedTimer timer;
    timer.start();
    const QList<Sentence> sentences = narration::sentencesOf(*ops);
    const auto pieces = narration::voicedPieces<QString>(*ops, sentences, narrator, engines(), ahn, voiceOf);
    const QList<PieceGroup> groups = narration::groupPieces(pieces, sentences);
    QStringList all;
    for (const auto &piece : pieces)
        all.append(piece.text);
    const QList<QStringList> parts = narration::splitEvenly(all);
    const qint64 micros = timer.nsecsElapsed() / 1000;
    // These checks make sure that the timed steps did real work. They rely on `words` being a
    // multiple of 100, as paragraphs are made whole.
    EXPECT_EQ(sentences.size(), words / 10);
    EXPECT_GT(groups.size(), words / 100);
    EXPECT_GT(parts.size(), 1);
    return micros;
}

TEST(SegmentsBadInput, AHundredThousandWordsTakeLinearTime)
{
    // Taking the faster of two runs keeps one slow run from loosening the limit. The floor of 1000
    // us keeps a very short time from making it too tight: 400 us would count as 1000 and allow
    // 30,000.
    const qint64 small = std::max<qint64>(std::min(cutMicros(10000), cutMicros(10000)), 1000);
    const qint64 large = cutMicros(100000);
    // Ten times the words; quadratic work would take about a hundred times as long.
    EXPECT_LT(large, small * 30) << small << " us for 10,000 words, " << large << " us for 100,000";
}

TEST(SegmentsBadInput, LongParagraphsAndBrokenMarksGiveThePartsResults)
{
    const Para endless{u"pg0001"_s, QString(50000, u'a')};
    const QList<AudioSegment> one =
        narration::segmentsOf(page({endless}), engines(), narrator, {}, separator, {}, {}, voicesOfScene);
    // Length splits groups between pieces and doesn't cut inside one, so 50,000 letters without a
    // break stay one segment.
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one.at(0).text.size(), 50000);

    const Para p{u"pg0002"_s, u"Kit ran. Then stopped."_s};
    // The paragraph has 22 characters, so the first span becomes 9 to 22 and gives Kit the second
    // sentence. The other three must change nothing, which leaves "Kit ran." to the narrator.
    const QList<data::SpeakerSpan> speakers{
        {p.id, 9, 5000, u"kit"_s}, // past the paragraph: clamped to its end
        {p.id, 4, 4, u"kit"_s},    // empty
        {p.id, 3, 1, u"kit"_s},    // backwards
        {u"gone01"_s, 0, 3, u"kit"_s},
    };
    // Filled in by hand because spoken() takes its range from the text and couldn't give an end
    // past it. The mark starts at "stopped." and replaces it.
    voicelib::SpokenSpan late;
    late.para = p.id;
    late.start = 14;
    late.end = 900;
    late.say = u"halted"_s;
    late.emotion = voices::SpeechEmotion::Sad;
    const QList<AudioSegment> segments =
        narration::segmentsOf(page({p}), engines(), narrator, {}, separator, speakers, {late}, voicesOfScene);
    // The mark past its end is clamped too, and still cuts Kit's run.
    ASSERT_EQ(segments.size(), 3);
    EXPECT_EQ(segments.at(0).toString(), u"AudioSegment(pg0002, narr000001, Kit ran.)"_s);
    EXPECT_EQ(segments.at(1).toString(), u"AudioSegment(pg0002, kitvoice01, "_s + ming(u"Then"_s) + u')');
    // The mark's emotion and the engine of Kit's span share one setting block, with the emotion
    // first and a semicolon between them.
    EXPECT_EQ(segments.at(2).toString(), u"AudioSegment(pg0002, kitvoice01, \uE000e=sad;g=ming\uE001halted)"_s);
    EXPECT_EQ(segments.at(2).pause, 1.5);
}

} // namespace

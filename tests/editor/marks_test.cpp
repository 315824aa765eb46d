// Speaker and spoken marks: stored spans onto the editor document and back,
// the targets the speaker sheet and the say-it-as dialog act on, and the
// text narration speaks.

#include "editortesting.h"

#include "editor/documentmapping.h"
#include "editor/speakermarks.h"
#include "editor/spokenmarks.h"
#include "format/documenttext.h"
#include "testsupport.h"

#include "common/json/json.h"
#include "common/text/whitespace.h"

#include <QRandomGenerator>

#include <map>
#include <set>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::editor;
using namespace tolvi::editor::testing;
using data::SpeakerSpan;
using voicelib::SpokenSpan;

namespace {

const QString sep = u"\u2042"_s;

// One editor with its document. Each call of speakers() or spoken() makes a new helper over the
// same ops, so a helper kept in a variable still sees a caret placed later through ops.
struct Open
{
    DocumentMapping mapping{sep};
    EditorOps ops;
    explicit Open(const kit::Document &d) : ops(EditorOps::createEditor(d), sep) {}
    SpeakerOps speakers() { return SpeakerOps(ops); }
    SpokenOps spoken() { return SpokenOps(ops); }
};

// Builds one to six paragraphs. One kind in six is a scene break and one is an empty body
// paragraph, which gets no run at all; the rest join one to five pieces. The pieces include a
// surrogate pair, a line separator and a lone blank, so that lengths counted in UTF-16 units and
// in characters differ.
format::DocumentText randomText(QRandomGenerator &rng)
{
    static const QStringList pieces{u"a"_s, u"Tom said "_s, u"\U0001F600"_s, u"\u2028"_s, u"\u201Chi\u201D"_s,
                                    u" "_s, u"\u00e9t\u00e9"_s};
    QList<format::Paragraph> paragraphs;
    const int n = 1 + rng.bounded(6);
    for (int i = 0; i < n; ++i) {
        const QString id = u"p%1xx"_s.arg(i);
        const int kind = rng.bounded(6);
        if (kind == 0) {
            paragraphs.append(format::Paragraph(id, {}, format::ParagraphKind::SceneBreak));
            continue;
        }
        QString text;
        if (kind > 1) {
            for (int k = rng.bounded(1, 6); k > 0; --k)
                text += pieces[rng.bounded(int(pieces.size()))];
        }
        paragraphs.append(format::Paragraph(id, text.isEmpty() ? QList<format::Run>{} : QList<format::Run>{format::Run(text)},
                                            format::ParagraphKind::Body));
    }
    return format::DocumentText(paragraphs);
}

// A quarter of the draws fall in -3..0, a quarter in length..length + 3 and half in 0..length, so
// both edges and the offsets just outside them come up often. The upper bound of bounded() is
// exclusive.
int randomOffset(QRandomGenerator &rng, int length)
{
    switch (rng.bounded(4)) {
    case 0:
        return rng.bounded(-3, 1);
    case 1:
        return length + rng.bounded(0, 4);
    default:
        return rng.bounded(0, length + 1);
    }
}

// The model of the clamp-and-merge rule: each stored span covers
// clamp(start)..clamp(end - 1) of its paragraph's editor text (skipped when
// that is empty or backwards); covered characters of one value join into
// maximal stretches.
template<class Key>
std::map<std::pair<QString, Key>, std::set<int>> covered(const QList<std::tuple<QString, int, int, Key>> &spans,
                                                        const QHash<QString, int> &lengths)
{
    std::map<std::pair<QString, Key>, std::set<int>> cover;
    for (const auto &[para, start, end, key] : spans) {
        const auto found = lengths.constFind(para);
        // The zero check also protects the clamps below: with length 0 their upper bound would be
        // -1, under the lower bound 0, which std::clamp does not allow.
        if (found == lengths.constEnd() || *found == 0)
            continue;
        // The stored end is exclusive, so end - 1 is the last character. In a text of length 5,
        // the span 2..40 gives a = 2 and b = 4, while 3..3 gives a = 3 and b = 2 and covers
        // nothing. Clamping both ends is what lets a span wholly outside the text still land on an
        // edge character.
        const int a = std::clamp(start, 0, *found - 1);
        const int b = std::clamp(end - 1, 0, *found - 1);
        for (int i = a; i <= b; ++i)
            cover[{para, key}].insert(i);
    }
    return cover;
}

template<class Key>
std::set<std::tuple<QString, int, int, Key>> stretches(const std::map<std::pair<QString, Key>, std::set<int>> &cover)
{
    std::set<std::tuple<QString, int, int, Key>> out;
    for (const auto &[where, chars] : cover) {
        // Starts at -2 and not -1, because with -1 a first character at 0 would look like the
        // continuation of a stretch. Traced for the characters 0, 1 and 4: 0 opens a stretch, 1
        // extends it, 4 closes it as 0..2 and opens another.
        int start = -2;
        int last = -2;
        for (int i : chars) {
            if (i != last + 1) {
                if (start >= 0)
                    out.insert({where.first, start, last + 1, where.second});
                start = i;
            }
            last = i;
        }
        // The loop closes a stretch only when it meets a gap, so the last one is still open here;
        // in the example it goes out as 4..5.
        if (start >= 0)
            out.insert({where.first, start, last + 1, where.second});
    }
    return out;
}

} // namespace

TEST(StoredMarks, ApplyThenCollectClampsAndMergesAsTheModelSays)
{
    QRandomGenerator rng(29);
    // The speaker "gone" is left out on purpose: spans that name it are stored but have no colour,
    // and they must vanish when applied.
    const SpeakerColours colours{{u"tom"_s, 0xFF112233}, {u"ann"_s, defaultSpeakerColour}};
    const QStringList speakers{u"tom"_s, u"ann"_s, u"gone"_s};
    const QStringList says{u"one"_s, u"two"_s};
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const format::DocumentText text = randomText(rng);
        DocumentMapping mapping(sep);
        const kit::Document mapped = mapping.toEditor(text);
        QHash<QString, int> lengths;
        // Lengths come from the mapped nodes and not from the stored text, since the model clamps
        // to what the editor holds, including the text it shows for a scene break.
        for (const kit::Node &n : mapped.nodes())
            lengths.insert(n.id, n.text.length());
        QStringList paras = lengths.keys();
        paras.append(u"lost99"_s); // a paragraph the document no longer has

        QList<SpeakerSpan> speakerSpans;
        QList<std::tuple<QString, int, int, QString>> speakerModel;
        QList<SpokenSpan> spokenSpans;
        QList<std::tuple<QString, int, int, QString>> spokenModel;
        for (int k = rng.bounded(8); k > 0; --k) {
            const QString para = paras[rng.bounded(int(paras.size()))];
            const int length = lengths.value(para);
            const int start = randomOffset(rng, length);
            // One span in three is made empty or one unit backwards. An independent second draw
            // would seldom give these, and they are where the clamp rule is least obvious: an
            // empty span at 0 still covers the first character.
            const int end = rng.bounded(3) == 0 ? start - rng.bounded(2) : randomOffset(rng, length);
            const QString speaker = speakers[rng.bounded(int(speakers.size()))];
            speakerSpans.append({para, start, end, speaker});
            // The model leaves out speakers without a colour, while the stored list keeps them, so
            // the code under test has to do the dropping itself.
            if (colours.contains(speaker))
                speakerModel.append({para, start, end, speaker});
            const QString say = says[rng.bounded(int(says.size()))];
            spokenSpans.append({para, start, end, say, std::nullopt, std::nullopt});
            spokenModel.append({para, start, end, say});
        }

        // Both kinds of mark go onto one document over the same ranges, so a speaker span that
        // split or swallowed a spoken one, or the reverse, would show in the collected sets.
        Open open(withSpoken(withSpeakers(mapped, speakerSpans, mapping, colours), spokenSpans, mapping));
        // A set makes the order of collected spans irrelevant but hides repeats, which is why the
        // size of the list is compared at the end of the round.
        std::set<std::tuple<QString, int, int, QString>> gotSpeakers;
        for (const SpeakerSpan &s : open.speakers().collectSpeakers(mapping))
            gotSpeakers.insert({s.para, s.start, s.end, s.speaker});
        EXPECT_EQ(gotSpeakers, stretches(covered(speakerModel, lengths)));
        std::set<std::tuple<QString, int, int, QString>> gotSpoken;
        for (const SpokenSpan &s : open.spoken().collectSpoken(mapping))
            gotSpoken.insert({s.para, s.start, s.end, s.say});
        EXPECT_EQ(gotSpoken, stretches(covered(spokenModel, lengths)));
        // Applying what was collected changes nothing more.
        EXPECT_EQ(open.speakers().collectSpeakers(mapping).size(), qsizetype(gotSpeakers.size()));
    }
}

TEST(StoredMarks, ACollectedParagraphIdAvoidsEveryIdOfTheDocument)
{
    // The node the editor made needs a paragraph id; the first draw offers
    // the id of the paragraph after it, which must be refused.
    QStringList draws{u"later1"_s, u"fresh1"_s};
    // Only two draws exist, enough for one refusal and one accepted id. A third request would take
    // from an empty list.
    DocumentMapping mapping(sep, [&] { return draws.takeFirst(); });
    Open open(doc({para(u"first1"_s, u"Hi"_s), para(u"made-by-editor"_s, u"\u201CGo\u201D"_s),
                   para(u"later1"_s, u"Yo"_s)}));
    // Offset 1 lies inside the quoted speech, so tagging marks that node, the one without a
    // paragraph id, and collecting must then find an id for it.
    open.ops.placeCaret(at(u"made-by-editor"_s, 1));
    ASSERT_TRUE(open.speakers().tagSpeakerAtCaret(u"tom"_s, 0xFF000000));
    const QList<SpeakerSpan> collected = open.speakers().collectSpeakers(mapping);
    ASSERT_EQ(collected.size(), 1);
    EXPECT_EQ(collected.first().para, u"fresh1"_s);
    // The mapping has to keep the id it chose while collecting. If saving picked another, the
    // speaker span would name a paragraph that is not in the saved text.
    const format::DocumentText saved = mapping.fromEditor(open.ops.document());
    EXPECT_EQ(saved.paragraphs().at(1).id(), u"fresh1"_s);
    EXPECT_EQ(saved.ids().size(), 3);
}

TEST(StoredMarks, SpanEdgesInsideSurrogatePairsComeBackUnchanged)
{
    DocumentMapping mapping(sep);
    // In UTF-16 units the letter a is 0, the first emoji 1 and 2, b is 3 and the second emoji 4
    // and 5. The span 2..5 therefore starts on the second half of one pair and ends after the
    // first half of the other; rounding either edge to a whole character would change the stored
    // span.
    const kit::Document d = doc({para(u"p1aaaa"_s, u"a\U0001F600b\U0001F600"_s)});
    Open open(withSpeakers(d, {{u"p1aaaa"_s, 2, 5, u"tom"_s}}, mapping, {{u"tom"_s, 1}}));
    EXPECT_EQ(open.speakers().collectSpeakers(mapping), (QList<SpeakerSpan>{{u"p1aaaa"_s, 2, 5, u"tom"_s}}));
    Open spoken(withSpoken(d, {{u"p1aaaa"_s, 2, 5, u"x"_s, std::nullopt, u"g"_s}}, mapping));
    EXPECT_EQ(spoken.spoken().collectSpoken(mapping),
              (QList<SpokenSpan>{{u"p1aaaa"_s, 2, 5, u"x"_s, std::nullopt, u"g"_s}}));
}

TEST(SpeakerMarks, DeletedCharactersAreDroppedAndColourlessOnesKept)
{
    DocumentMapping mapping(sep);
    const kit::Document d = doc({para(u"p1aaaa"_s, u"Hello there"_s)});
    format::CodexEntry plain;
    plain.id = u"ann"_s;
    const SpeakerColours colours = speakerColourMap({plain});
    EXPECT_EQ(colours.value(u"ann"_s), 0xFF6B6257u);
    // The spans cover "Hello" for a speaker missing from the map and "there" for one whose entry
    // sets no colour. The first is dropped, the second gets the fallback colour and survives
    // collecting.
    Open open(withSpeakers(d, {{u"p1aaaa"_s, 0, 5, u"gone"_s}, {u"p1aaaa"_s, 6, 11, u"ann"_s}}, mapping, colours));
    open.ops.placeCaret(at(u"p1aaaa"_s, 7));
    ASSERT_TRUE(open.speakers().speakerAtCaret());
    EXPECT_EQ(open.speakers().speakerAtCaret()->color(), 0xFF6B6257u);
    EXPECT_EQ(open.speakers().collectSpeakers(mapping), (QList<SpeakerSpan>{{u"p1aaaa"_s, 6, 11, u"ann"_s}}));
    EXPECT_EQ(withSpeakers(d, {{u"p1aaaa"_s, 0, 5, u"gone"_s}}, mapping, colours), d);
}

TEST(SpeakerMarks, EdgeCases)
{
    struct Case
    {
        const char *name;
        QList<kit::Node> nodes;
        kit::DocumentSelection selection;
        std::optional<SpeakerTarget> target;
    };
    // The second speech starts at unit 15 and ends at 21, past its closing quote. In the text
    // below, the unclosed quote opens at 12 and the text ends at 21.
    const QString two = u"\u201CHi,\u201D he said. \u201CBye.\u201D"_s;
    const QString unclosed = u"She paused. \u201CAnd then"_s;
    auto caret = [](const char16_t *id, int offset) { return kit::DocumentSelection::collapsed(at(QString::fromUtf16(id), offset)); };
    // With a caret, the target is the last quoted speech of the paragraph, wherever the caret
    // stands, or the whole paragraph when it has no quote. An empty paragraph or a scene break
    // passes the search to the paragraph above. A selection within one paragraph is taken as it
    // is, with its ends put in order: 12 to 7 becomes 7..12. A selection over two paragraphs acts
    // like a caret in the one holding its extent.
    const Case cases[] = {
        {"two quoted speeches: the second", {para(u"p1aaaa"_s, two)}, caret(u"p1aaaa", 0),
         SpeakerTarget{u"p1aaaa"_s, 15, 21, u"\u201CBye.\u201D"_s}},
        {"an unclosed quote runs to the end", {para(u"p1aaaa"_s, unclosed)}, caret(u"p1aaaa", 3),
         SpeakerTarget{u"p1aaaa"_s, 12, 21, u"\u201CAnd then"_s}},
        {"no quote: the whole paragraph", {para(u"p1aaaa"_s, u"Plain"_s)}, caret(u"p1aaaa", 2),
         SpeakerTarget{u"p1aaaa"_s, 0, 5, u"Plain"_s}},
        {"caret in an empty paragraph", {para(u"p1aaaa"_s, two), para(u"p2bbbb"_s, u""_s)}, caret(u"p2bbbb", 0),
         SpeakerTarget{u"p1aaaa"_s, 15, 21, u"\u201CBye.\u201D"_s}},
        {"caret in a scene break", {para(u"p1aaaa"_s, unclosed), para(u"p2bbbb"_s, u"  "_s + sep)},
         caret(u"p2bbbb", 1), SpeakerTarget{u"p1aaaa"_s, 12, 21, u"\u201CAnd then"_s}},
        {"nothing above but blanks", {para(u"p1aaaa"_s, u"  "_s), para(u"p2bbbb"_s, sep)}, caret(u"p2bbbb", 0),
         std::nullopt},
        {"a selection in one paragraph, no quotes", {para(u"p1aaaa"_s, two)},
         {at(u"p1aaaa"_s, 12), at(u"p1aaaa"_s, 7)}, SpeakerTarget{u"p1aaaa"_s, 7, 12, u"e sai"_s}},
        {"a selection over two paragraphs", {para(u"p1aaaa"_s, u"\u201CA\u201D x"_s), para(u"p2bbbb"_s, two)},
         {at(u"p1aaaa"_s, 1), at(u"p2bbbb"_s, 3)}, SpeakerTarget{u"p2bbbb"_s, 15, 21, u"\u201CBye.\u201D"_s}},
        {"lone surrogate in the paragraph", {para(u"p1aaaa"_s, u"\xD800 \u201CGo\xDC00\u201D"_s)},
         caret(u"p1aaaa", 0), SpeakerTarget{u"p1aaaa"_s, 2, 7, u"\u201CGo\xDC00\u201D"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Open open(doc(c.nodes));
        open.ops.editor().execute(std::make_shared<const kit::ChangeSelectionRequest>(
            c.selection, kit::SelectionChangeType::PlaceCaret, kit::SelectionReason::UserInteraction));
        EXPECT_EQ(open.speakers().speakerTarget(), c.target);
        const kit::Document before = open.ops.document();
        // Tagging works from the same selection as speakerTarget(), and its result says whether
        // there was a target. Without one the document must stay exactly as it was.
        EXPECT_EQ(open.speakers().tagSpeakerAtCaret(u"tom"_s, 0xFF010203), c.target.has_value());
        if (!c.target) {
            EXPECT_EQ(open.ops.document(), before);
            continue;
        }
        // Asking for the runs of exactly the target range must give one run. A mark that fell
        // short would leave an extra run without a speaker.
        const QList<SpeakerRun> runs = open.speakers().speakerRuns(c.target->nodeId, c.target->start, c.target->end);
        EXPECT_EQ(runs, (QList<SpeakerRun>{{c.target->start, c.target->end, u"tom"_s}}));
    }
}

TEST(SpeakerMarks, RunsCaretAndClearing)
{
    Open open(doc({para(u"p1aaaa"_s, u"0123456789abcdefghij"_s,
                        {{SpeakerAttribution::make(u"A"_s, 0xFF0000FF), 10, 19}})}));
    SpeakerOps s = open.speakers();
    // The queried range is cut at the mark's edges, and it is not shortened to the text: the
    // paragraph has 20 characters, yet the last run reaches 25.
    EXPECT_EQ(s.speakerRuns(u"p1aaaa"_s, 0, 25),
              (QList<SpeakerRun>{{0, 10, std::nullopt}, {10, 20, u"A"_s}, {20, 25, std::nullopt}}));
    EXPECT_EQ(s.speakerRuns(u"p1aaaa"_s, 5, 5), QList<SpeakerRun>{});
    EXPECT_EQ(s.speakerRuns(u"nothere"_s, 0, 5), QList<SpeakerRun>{});
    struct Caret
    {
        int offset;
        bool speaker;
    };
    // The mark covers 10..20. A caret at 20 counts as inside because the character before it is
    // marked, but at 9 neither neighbour is.
    for (const Caret c : {Caret{9, false}, Caret{10, true}, Caret{19, true}, Caret{20, true}}) {
        SCOPED_TRACE(c.offset);
        open.ops.placeCaret(at(u"p1aaaa"_s, c.offset));
        EXPECT_EQ(s.speakerAtCaret().has_value(), c.speaker);
    }
    // Uses the caret the loop left at 20. The whole run 10..20 is cleared from its edge, not just
    // one character.
    s.clearSpeakerAtCaret();
    EXPECT_EQ(s.speakerRuns(u"p1aaaa"_s, 0, 20), (QList<SpeakerRun>{{0, 20, std::nullopt}}));
    EXPECT_TRUE(open.ops.editor().canUndo());
}

TEST(SpeakerMarks, TheLastQuotedSpeechOfAMegabyteParagraphIsFoundInLinearTime)
{
    auto timeFor = [](int repeats) {
        QString text;
        for (int i = 0; i < repeats; ++i)
            text += u"\u201CHey\u201D he said. \u201Cunclosed and "_s;
        text += u"\u201Clast\u201D"_s;
        Open open(doc({para(u"p1aaaa"_s, text)}));
        open.ops.placeCaret(at(u"p1aaaa"_s, 0));
        // In processor time: a loaded machine's waits would swamp the ratio.
        const double start = tolvi::test::threadCpuSeconds();
        // The text, the document and the caret are ready before the clock starts, so the search
        // alone is measured.
        const std::optional<SpeakerTarget> target = open.speakers().speakerTarget();
        const qint64 ns = qint64((tolvi::test::threadCpuSeconds() - start) * 1e9);
        // An unclosed quote runs on over the next opening one.
        EXPECT_EQ(target->text, u"\u201Cunclosed and \u201Clast\u201D"_s);
        return ns;
    };
    // At least 1 ns, so that a clock too coarse to see the small run does not lead to a division
    // by zero.
    const qint64 small = std::max<qint64>(timeFor(3'000), 1);
    const qint64 large = timeFor(30'000); // about 1 MB of UTF-16
    // The large text repeats ten times as often. Linear work gives a ratio near 10 and quadratic
    // work one near 100, so 40 tells them apart and leaves room for noise.
    EXPECT_LT(double(large) / double(small), 40.0) << small << " ns vs " << large << " ns";
}

TEST(SpokenMarks, TargetsSettingAndSpeaking)
{
    const QString text = u"Meet me Fri 3rd."_s;
    const voices::SpeechStyle happy{voices::SpeechEmotion::Happy, std::nullopt};
    // Each call opens a fresh document, so no case sees the selection or the edits of another. The
    // inclusive span 8 to 14 marks "Fri 3rd", which is 8..15 half-open.
    auto opened = [&] {
        return std::make_unique<Open>(doc({para(u"p1aaaa"_s, text, {{SpokenAttribution::make(u"Friday the third"_s, happy), 8, 14}}),
                                           para(u"p2bbbb"_s, u"Next"_s)}));
    };
    struct Case
    {
        const char *name;
        kit::DocumentSelection selection;
        std::optional<SpokenTarget> target;
    };
    const SpokenTarget whole{u"p1aaaa"_s, 8, 15, u"Fri 3rd"_s, u"Friday the third"_s, happy};
    // A caret finds the mark on the character before or after it and gets the mark's full range. A
    // selection within one paragraph keeps its own range and borrows the replacement and style of
    // a mark it touches: 12 to 5 gives 5..12 although the mark is 8..15. Once a selection crosses
    // paragraphs, only its extent counts, as a caret would.
    const Case cases[] = {
        {"caret at the mark's end", kit::DocumentSelection::collapsed(at(u"p1aaaa"_s, 15)), whole},
        {"caret inside", kit::DocumentSelection::collapsed(at(u"p1aaaa"_s, 10)), whole},
        {"caret at offset 0 tries only the first character", kit::DocumentSelection::collapsed(at(u"p1aaaa"_s, 0)),
         std::nullopt},
        {"selection touching no mark", {at(u"p1aaaa"_s, 0), at(u"p1aaaa"_s, 4)},
         SpokenTarget{u"p1aaaa"_s, 0, 4, u"Meet"_s, std::nullopt, {}}},
        {"selection over part of a mark", {at(u"p1aaaa"_s, 12), at(u"p1aaaa"_s, 5)},
         SpokenTarget{u"p1aaaa"_s, 5, 12, u"me Fri "_s, u"Friday the third"_s, happy}},
        {"selection into the next paragraph: the mark at the extent", {at(u"p2bbbb"_s, 2), at(u"p1aaaa"_s, 9)}, whole},
        {"selection into the next paragraph, no mark there", {at(u"p1aaaa"_s, 9), at(u"p2bbbb"_s, 2)}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto open = opened();
        open->ops.editor().execute(std::make_shared<const kit::ChangeSelectionRequest>(
            c.selection, kit::SelectionChangeType::PlaceCaret, kit::SelectionReason::UserInteraction));
        EXPECT_EQ(open->spoken().spokenTarget(), c.target);
    }

    auto open = opened();
    SpokenOps s = open->spoken();
    // The style travels inside the text handed to narration, as a prefix between two private-use
    // characters. A mark without a style would be the bare replacement, as in the list below.
    EXPECT_EQ(s.spokenIn(u"p1aaaa"_s, 0, 16), (QList<SpokenText>{{8, 15, u"\uE000e=happy\uE001Friday the third"_s}}));
    QList<SpokenText> plain{{8, 15, u"Friday the third"_s}};
    EXPECT_EQ(speakable(text, 0, 16, plain), u"Meet me Friday the third."_s);
    // A replacement belongs to the range in which its mark starts. Cutting at 10, inside the mark
    // 8..15, the first part speaks it in full and the second skips the rest of the marked
    // characters, leaving the full stop. So a text spoken in two parts says the replacement once.
    EXPECT_EQ(speakable(text, 10, 16, plain), u"."_s);
    EXPECT_EQ(speakable(text, 0, 10, plain), u"Meet me Friday the third"_s);

    // Blanks only remove the marks in the range and add none.
    s.setSpoken(SpokenTarget{u"p1aaaa"_s, 9, 10, u"r"_s, std::nullopt, {}}, u"   "_s);
    // The range held just the letter at 9, yet the mark 8..15 is gone as a whole: marks that touch
    // the range are removed, not trimmed.
    EXPECT_EQ(s.spokenMarksIn(u"p1aaaa"_s, 0, 16), QList<SpokenMark>{});
    s.setSpoken(SpokenTarget{u"p1aaaa"_s, 0, 4, u"Meet"_s, std::nullopt, {}}, u"  Greet "_s, happy);
    EXPECT_EQ(s.spokenMarksIn(u"p1aaaa"_s, 0, 16), (QList<SpokenMark>{{0, 4, u"Greet"_s, happy}}));
    // One undo takes back one setSpoken. The removal before it was a step of its own and stays,
    // which is why the original mark does not return.
    open->ops.editor().undo();
    EXPECT_EQ(s.spokenMarksIn(u"p1aaaa"_s, 0, 16), QList<SpokenMark>{});
}

TEST(SpokenMarks, StoredSpansOutsideTheTextMarkItsEdges)
{
    DocumentMapping mapping(sep);
    const kit::Document d = doc({para(u"p1aaaa"_s, u"short"_s)});
    struct Case
    {
        const char *name;
        int start, end;
        QList<SpokenMark> marks;
    };
    // The text has 5 characters. For 9..12 the start and the last character, 11, both clamp to 4,
    // giving 4..5. For 3..2 the last character is 1, before the start, so nothing is marked. For
    // 0..0 it is -1, which clamps to 0 and marks the first character.
    const Case cases[] = {
        {"wholly beyond the end: the last character", 9, 12, {{4, 5, u"x"_s, {}}}},
        {"end before start: skipped", 3, 2, {}},
        {"empty at 0: the first character", 0, 0, {{0, 1, u"x"_s, {}}}},
        {"end past the text: up to its end", 2, 40, {{2, 5, u"x"_s, {}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Open open(withSpoken(d, {{u"p1aaaa"_s, c.start, c.end, u"x"_s, std::nullopt, std::nullopt}}, mapping));
        EXPECT_EQ(open.spoken().spokenMarksIn(u"p1aaaa"_s, 0, 5), c.marks);
    }
}

TEST(SpeakerMarks, TargetsAsECMAScriptFindsThem)
{
    const json::Object vectors =
        json::parseUtf8(test::readFixture(u"voicelib/speech-patterns.json"_s)).toObject();
    for (const json::Value &line : vectors.value(u"lines").toArray()) {
        const QString text = line.toObject().value(u"text").toString();
        const json::Value &target = line.toObject().value(u"target");
        SCOPED_TRACE(text.toStdString());
        Open open(doc({para(u"p1aaaa"_s, text)}));
        open.ops.placeCaret(at(u"p1aaaa"_s, 0));
        const std::optional<SpeakerTarget> got = open.speakers().speakerTarget();
        // The document is this one paragraph, so when its text is blank there is nothing above to
        // fall back on and no target at all.
        if (text::trim(text).isEmpty()) {
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got);
        // A null target in the fixture means the text has no quoted speech, and the whole
        // paragraph is expected. Otherwise the pair gives start and exclusive end in UTF-16 units,
        // the unit of both ECMAScript strings and QString.
        const int start = target.isNull() ? 0 : int(target.toArray()[0].toInt());
        const int end = target.isNull() ? int(text.size()) : int(target.toArray()[1].toInt());
        EXPECT_EQ(std::pair(got->start, got->end), std::pair(start, end));
    }
}

/*
 * Sends keys through the editor's insert request and checks what comes out: curled quotes, joined
 * dashes, and speaker marks that grow with text typed inside them. Typing holds a one-paragraph
 * editor and the fake clock whose pauses decide which keys share an undo step; key() runs the
 * request, and text(), caret() and speakers() read the outcome. Switch swaps a process-wide
 * function for the length of a scope, so a test can turn the feature off between two keys.
 */
#include "editortesting.h"

#include "common/fakeclock.h"
#include "common/json/json.h"
#include "editor/smartpunctuation.h"
#include "editor/speakermarks.h"
#include "testsupport.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::editor;
using namespace tolvi::editor::testing;

namespace {

const QString sep = u"\u2042"_s;
const QString off = u"\u2400"_s; // a key sequence step that turns the switch off
const QString on = u"\u2401"_s;  // and one that turns it on

// Replaces the process-wide switch for one test and puts it back.
struct Switch
{
    bool value = true;
    // Copied before the constructor body replaces the function, so the destructor can restore
    // whatever was there.
    std::function<bool()> saved = smartPunctuationEnabled;
    Switch()
    {
        // The lambda points at this object and reads value on each call: a changed value takes
        // effect at the next key, and the object must stay in place while the function is
        // installed.
        smartPunctuationEnabled = [this] { return value; };
    }
    ~Switch() { smartPunctuationEnabled = saved; }
};

struct Typing
{
    // Declared before ops, which is given its address; members are destroyed in reverse order, so
    // the clock outlives the editor.
    FakeClock clock;
    EditorOps ops;
    explicit Typing(const kit::Node &node, int caret) : ops(EditorOps::createEditor(doc({node}), &clock), sep)
    {
        ops.placeCaret(at(node.id, caret));
        clock.advance(1s);
    }
    void key(const QString &text)
    {
        // The whole string goes in as one request, so a longer string acts as a paste and not as
        // several keys.
        ops.editor().execute(std::make_shared<const kit::InsertTextAtCaretRequest>(text));
    }
    QString text() const { return ops.document().nodeAt(0).text.text(); }
    int caret() const { return ops.caret().position.offset; }
    SpeakerOps speakers() { return SpeakerOps(ops); }
};

// The end of a span is inclusive while a SpeakerRun's end is exclusive: 0 to 13 here reads back as
// the run 0 to 14.
kit::AttributionSpan speaker(const QString &id, int start, int end)
{
    return {SpeakerAttribution::make(id, 0xFF102030), start, end};
}

} // namespace

TEST(SmartPunctuation, TypedKeysAndTheSwitch)
{
    struct Case
    {
        const char *name;
        QString text;
        int caret;
        QStringList keys;
        QString result;
        int resultCaret;
    };
    // The character before the caret decides which way a quote curls. With three hyphens the first
    // two become a dash and the third stays, because it follows a dash. For dashes the switch
    // counts when the second hyphen is typed: if it is on by then, a first hyphen typed while it
    // was off is joined too.
    const Case cases[] = {
        {"quote at the start", u""_s, 0, {u"\""_s}, u"\u201C"_s, 1},
        {"quote after a word", u"Hi"_s, 2, {u"\""_s}, u"Hi\u201D"_s, 3},
        {"quote after a space", u"say "_s, 4, {u"\""_s}, u"say \u201C"_s, 5},
        {"quote after a no-break space", u"a\u00a0"_s, 2, {u"\""_s}, u"a\u00a0\u201C"_s, 3},
        {"quote after a bracket", u"("_s, 1, {u"\""_s}, u"(\u201C"_s, 2},
        {"apostrophe between letters", u"dont"_s, 3, {u"'"_s}, u"don\u2019t"_s, 4},
        {"apostrophe after a digit", u"1990"_s, 4, {u"'"_s}, u"1990\u2019"_s, 5},
        {"single quote after an opening double", u"\u201C"_s, 1, {u"'"_s}, u"\u201C\u2018"_s, 2},
        {"double quote after an opening double", u"\u201C"_s, 1, {u"\""_s}, u"\u201C\u201C"_s, 2},
        {"double quote between letters", u"ab"_s, 1, {u"\""_s}, u"a\u201Db"_s, 2},
        {"a quote and its closing one", u""_s, 0, {u"\""_s, u"H"_s, u"i"_s, u"\""_s}, u"\u201CHi\u201D"_s, 4},
        {"pasted text keeps its quotes", u""_s, 0, {u"say \"hi\""_s}, u"say \"hi\""_s, 8},
        {"two hyphens make a dash", u"a"_s, 1, {u"-"_s, u"-"_s}, u"a\u2014"_s, 2},
        {"a hyphen after a dash stays", u"a\u2014"_s, 2, {u"-"_s}, u"a\u2014-"_s, 3},
        {"three hyphens", u""_s, 0, {u"-"_s, u"-"_s, u"-"_s}, u"\u2014-"_s, 2},
        {"switched off", u""_s, 0, {off, u"\""_s, u"'"_s, u"-"_s, u"-"_s}, u"\"'--"_s, 4},
        {"switched on between quotes", u""_s, 0, {off, u"\""_s, on, u"\""_s}, u"\"\u201D"_s, 2},
        {"switched on between hyphens", u""_s, 0, {off, u"-"_s, on, u"-"_s}, u"\u2014"_s, 1},
        {"switched off between hyphens", u""_s, 0, {u"-"_s, off, u"-"_s}, u"--"_s, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so one that ends switched off cannot affect the next.
        Switch smart;
        Typing t(para(u"p1aaaa"_s, c.text), c.caret);
        for (const QString &k : c.keys) {
            if (k == off || k == on)
                smart.value = k == on;
            else
                t.key(k);
        }
        EXPECT_EQ(t.text(), c.result);
        EXPECT_EQ(t.caret(), c.resultCaret);
    }
}

TEST(SmartPunctuation, ATypedQuoteAndItsCurlingUndoTogether)
{
    Typing t(para(u"p1aaaa"_s, u"Hi"_s), 2);
    t.key(u"\""_s);
    ASSERT_EQ(t.text(), u"Hi\u201D"_s);
    t.ops.editor().undo();
    // One undo goes back past the straight quote too; it does not show up as a step of its own.
    EXPECT_EQ(t.text(), u"Hi"_s);
    t.ops.editor().redo();
    EXPECT_EQ(t.text(), u"Hi\u201D"_s);
}

TEST(SmartPunctuation, CurlQuoteOpensAsECMAScriptsClassSays)
{
    const json::Object vectors = json::parseUtf8(test::readFixture(u"voicelib/speech-patterns.json"_s)).toObject();
    const json::Array &curl = vectors.value(u"curl").toArray();
    // Without this an empty list would make the loop below check nothing.
    ASSERT_GT(curl.size(), 10);
    for (const json::Value &v : curl) {
        const QChar before = v.toObject().value(u"before").toString().at(0);
        const bool opens = v.toObject().value(u"opens").toBool();
        SCOPED_TRACE(int(before.unicode()));
        EXPECT_EQ(curlQuote(u'"', before), QChar(opens ? 0x201C : 0x201D));
        EXPECT_EQ(curlQuote(u'\'', before), QChar(opens ? 0x2018 : 0x2019));
    }
    EXPECT_EQ(curlQuote(u'"', std::nullopt), QChar(0x201C));
    // Half of a surrogate pair does not count as an opening character, so the quote closes.
    EXPECT_EQ(curlQuote(u'\'', QChar(0xD800)), QChar(0x2019));
}

TEST(KeepSpeaker, TypingInsideAStretchKeepsItWhole)
{
    const QString line = u"\u201CHello there,\u201D Tom said."_s;
    struct Case
    {
        const char *name;
        QList<kit::AttributionSpan> marks;
        int caret;
        QList<SpeakerRun> runs;
    };
    // The stretch is characters 0 to 13 of 24, and the typed one makes 25. Typed inside, it joins
    // the stretch, which then ends at 15. At either edge, or between A and B, it stays unmarked
    // and only shifts what follows.
    const Case cases[] = {
        {"inside the stretch", {speaker(u"A"_s, 0, 13)}, 3, {{0, 15, u"A"_s}, {15, 25, std::nullopt}}},
        {"at its very end", {speaker(u"A"_s, 0, 13)}, 14, {{0, 14, u"A"_s}, {14, 25, std::nullopt}}},
        {"at its start", {speaker(u"A"_s, 0, 13)}, 0, {{0, 1, std::nullopt}, {1, 15, u"A"_s}, {15, 25, std::nullopt}}},
        {"between two speakers", {speaker(u"A"_s, 0, 6), speaker(u"B"_s, 7, 13)}, 7,
         {{0, 7, u"A"_s}, {7, 8, std::nullopt}, {8, 15, u"B"_s}, {15, 25, std::nullopt}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Typing t(para(u"p1aaaa"_s, line, c.marks), c.caret);
        t.key(u"x"_s);
        EXPECT_EQ(t.speakers().speakerRuns(u"p1aaaa"_s, 0, 25), c.runs);
    }
}

TEST(KeepSpeaker, TypingInAMarkedStretchIsGroupedAndUndoneInOneStep)
{
    const QString line = u"\u201CHello there,\u201D Tom said."_s;
    Typing t(para(u"p1aaaa"_s, line, {speaker(u"A"_s, 0, 13)}), 6);
    const int before = t.ops.editor().undoStepCount();
    // Keys 50 ms apart join into one step together with the growth of the mark: the run goes from
    // 14 to 14 + 5 = 19 characters, and one undo restores both.
    for (const QString &k : {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}) {
        t.key(k);
        t.clock.advance(50ms);
    }
    EXPECT_EQ(t.text(), u"\u201CHelloabcde there,\u201D Tom said."_s);
    EXPECT_EQ(t.speakers().speakerRuns(u"p1aaaa"_s, 0, 19), (QList<SpeakerRun>{{0, 19, u"A"_s}}));
    EXPECT_EQ(t.ops.editor().undoStepCount(), before + 1);
    t.ops.editor().undo();
    EXPECT_EQ(t.text(), line);
    EXPECT_EQ(t.speakers().speakerRuns(u"p1aaaa"_s, 0, 25), (QList<SpeakerRun>{{0, 14, u"A"_s}, {14, 25, std::nullopt}}));

    // A longer pause starts a step of its own.
    t.key(u"x"_s);
    t.clock.advance(150ms);
    t.key(u"y"_s);
    // The undo brought the count back to before, so x and y, 150 ms apart, add one step each.
    EXPECT_EQ(t.ops.editor().undoStepCount(), before + 2);
}

TEST(SmartPunctuation, TheFourReactionsInOrder)
{
    // The two reactions that replace characters come before the one that keeps speaker stretches
    // whole. A cast to the wrong type gives null and fails.
    const QList<kit::ReactionPtr> reactions = tolviEditorReactions();
    ASSERT_EQ(reactions.size(), 4);
    EXPECT_TRUE(dynamic_cast<const kit::ComposerStyleReaction *>(reactions[0].get()));
    EXPECT_TRUE(dynamic_cast<const SmartQuotesReaction *>(reactions[1].get()));
    EXPECT_TRUE(dynamic_cast<const SmartDashReaction *>(reactions[2].get()));
    EXPECT_TRUE(dynamic_cast<const KeepSpeakerReaction *>(reactions[3].get()));
}

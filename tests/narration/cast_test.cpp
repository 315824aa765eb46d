/*
 * Checks who narrates a binder node, and in which voice and engine each character reads, against a
 * project folder copied anew for each fixture test. The fixture tests mostly build a Cast from the
 * open session, ask it for a node's Narration and compare its fields or its stamp, the one line
 * that joins them. The fixture's cast() looks voices up in the libraries, while tests that pass no
 * library or their own existence test change which ids count as present. The presence of the
 * built-in voices and the device's engine are set outside the Cast and still change its answers.
 * The last tests gather a character's lines and pick one to hear.
 */
#include "narrationproject.h"

#include "narration/cast.h"

#include "common/errors.h"
#include "common/preferences/preferencesstore.h"
#include "voicelib/stores/speakerrepository.h"
#include "voices/devicereadengine.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using narration::Cast;
using narration::Narration;
using narration::ReadingEngines;
using test::await;

namespace {

using CastOfLantern = test::LanternProject;

// Thrown by the existence test that fails on purpose; its type is what the test expects to come
// out of Cast::of.
UserError libraryUnreadable()
{
    return UserError(u"The voice library could not be read."_s);
}

// The voices of the fixture's codex in codex order (Ben Hale, Cleo, Dan, Eve,
// Finn, Mara, The Harbour).
const QString voicesBesideCleo =
    u"ben=null|cleo=null|dan=builtin:f2|eve=evevoice01|finn=maravoice1|mara=maravoice1|harbour=null"_s;
// A character whose voice is the narrator's own is listed as null, so Finn and Mara both lose
// "maravoice1" here. Ben (deleted voice), Cleo and the Harbour (none) are null whoever narrates.
const QString voicesBesideMara = u"ben=null|cleo=null|dan=builtin:f2|eve=evevoice01|finn=null|mara=null|harbour=null"_s;
// When the narrator reads in the built-in voice, everyone heard in it (Ben and
// Cleo and the Harbour through the narrator's voice, Dan in his own) reads
// with the built-in engine, whatever engine is stored.
const QString enginesBuiltin =
    u"e:null/zezuzezo|ben=zezuzezo|cleo=zezuzezo|dan=zezuzezo|eve=null|finn=ming|mara=zonos|harbour=zezuzezo"_s;
// Mara's own engine; Finn shares her voice but keeps his engine, Ben reads in
// her voice under his stored one.
const QString enginesOfMara =
    u"e:null/zonos|ben=voxcpm|cleo=zonos|dan=zezuzezo|eve=null|finn=ming|mara=zonos|harbour=zonos"_s;

// A stamp reads n:narrator, v:narrator's voice, one id=voice per codex entry, then e:device
// engine/narrator engine and one id=engine per entry, with "null" for no value. Comparing it
// covers the voices and engines that the rows do not list as fields.
TEST_F(CastOfLantern, GivesEachNodeItsNarrationWithAndWithoutTheBuiltInVoices)
{
    struct Case
    {
        const char *name;
        std::optional<QString> node;
        bool builtins;
        std::optional<QString> narrator;
        std::optional<QString> narratorVoice;
        QString stamp;
    };
    const QString cleoWithBuiltins = u"n:cleo|v:builtin:m2|"_s + voicesBesideCleo + u'|' + enginesBuiltin;
    // Cleo narrates with neither voice nor engine here, so the two who read as the narrator, Cleo
    // and the Harbour, have a null engine, while Ben falls back to his stored "voxcpm".
    const QString cleoAlone = u"n:cleo|v:null|"_s + voicesBesideCleo +
                              u"|e:null/null|ben=voxcpm|cleo=null|dan=zezuzezo|eve=null|finn=ming|mara=zonos|harbour=null"_s;
    // Mara's saved voice exists, so the same stamp is expected with the built-in voices (chone001)
    // and without them (deep0001).
    const QString mara = u"n:mara|v:maravoice1|"_s + voicesBesideMara + u'|' + enginesOfMara;
    const QString outsideWithBuiltins = u"n:null|v:builtin:m2|"_s + voicesBesideCleo + u'|' + enginesBuiltin;
    // With no built-in voice to replace the deleted one, the narrator keeps the stored "zonos",
    // and Cleo and the Harbour follow it.
    const QString outsideAlone = u"n:null|v:null|"_s + voicesBesideCleo +
                                 u"|e:null/zonos|ben=voxcpm|cleo=zonos|dan=zezuzezo|eve=null|finn=ming|mara=zonos|harbour=zonos"_s;
    const std::optional<QString> cleo = u"cleo"_s, maraId = u"mara"_s, m2 = u"builtin:m2"_s, maraVoice = u"maravoice1"_s;
    const Case cases[] = {
        // The project's narrator Cleo has no voice: the built-in one, or none,
        // never the project's narrator voice.
        {"the project", std::nullopt, true, cleo, m2, cleoWithBuiltins},
        {"the project, no built-in voices", std::nullopt, false, cleo, std::nullopt, cleoAlone},
        {"a loose scene", u"open0001"_s, true, cleo, m2, cleoWithBuiltins},
        {"a loose scene, no built-in voices", u"open0001"_s, false, cleo, std::nullopt, cleoAlone},
        {"a codex entry reads as the project", u"codex:mara"_s, true, cleo, m2, cleoWithBuiltins},
        {"a node the binder lacks", u"nothere1"_s, true, cleo, m2, cleoWithBuiltins},
        // Mara narrates her chapter; the Harbour is a place and Zed is gone,
        // so their scenes ask the chapter.
        {"the narrated chapter", u"chone001"_s, true, maraId, maraVoice, mara},
        {"narrated by a place", u"dock0001"_s, true, maraId, maraVoice, mara},
        {"narrated by a deleted character", u"deep0001"_s, false, maraId, maraVoice, mara},
        {"a nested folder", u"partb001"_s, false, maraId, maraVoice, mara},
        // The outside narrator's saved voice was deleted: the built-in voice
        // under the built-in engine, not under the stored "zonos".
        {"outside", u"chout001"_s, true, std::nullopt, m2, outsideWithBuiltins},
        {"inside outside", u"outs0001"_s, true, std::nullopt, m2, outsideWithBuiltins},
        {"inside outside, no built-in voices", u"outs0001"_s, false, std::nullopt, std::nullopt, outsideAlone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Must be in place before the cast is built and asked; its destructor makes the built-in
        // voices absent again at the end of the row.
        test::BuiltinsHere here(c.builtins);
        const Narration n = cast().at(c.node);
        EXPECT_EQ(n.narrator, c.narrator);
        EXPECT_EQ(n.narratorVoice, c.narratorVoice);
        EXPECT_EQ(n.stamp().toStdString(), c.stamp.toStdString());
    }
}

// Fixes the format on a Narration filled by hand. An empty list adds nothing, so a default
// Narration is just its n, v and e parts.
TEST_F(CastOfLantern, StampOfNarrationIsItsPartsJoined)
{
    Narration n;
    n.narrator = u"mara"_s;
    n.voices = {{u"a"_s, u"v1"_s}, {u"b"_s, std::nullopt}};
    n.engines.device = u"ming"_s;
    n.engines.characters = {{u"a"_s, std::nullopt}, {u"b"_s, u"zonos"_s}};
    EXPECT_EQ(n.stamp(), u"n:mara|v:null|a=v1|b=null|e:ming/null|a=null|b=zonos"_s);
    EXPECT_EQ(Narration().stamp(), u"n:null|v:null|e:null/null"_s);
}

TEST_F(CastOfLantern, AsksTheExistenceTestOnceForEachSavedVoice)
{
    QStringList asked;
    // The coroutine reaches "asked" through this lambda's capture, so the lambda has to live until
    // await returns. It answers yes for Eve's voice alone.
    const narration::VoiceExists exists = [&asked](QString id) -> QCoro::Task<bool> {
        asked.append(id);
        co_return id == u"evevoice01";
    };
    const Cast c = await(Cast::of(session, nullptr, exists));
    // The narrator voice first, then codex order; the built-in id and Mara's
    // repeat of Finn's voice are not asked.
    EXPECT_EQ(asked, (QStringList{u"oldnarr001"_s, u"benvoice01"_s, u"evevoice01"_s, u"maravoice1"_s}));
    // Dan's "builtin:f2" counts as existing without having been asked about.
    EXPECT_EQ(c.existingVoices(), (QSet<QString>{u"builtin:f2"_s, u"evevoice01"_s}));
    EXPECT_EQ(c.codex().size(), 7);
}

// With a null library a deleted voice counts as present. Compare the table above, where outs0001
// falls back to "builtin:m2" and its engine: here the stored "oldnarr001" and "zonos" stand.
TEST_F(CastOfLantern, WithoutLibrariesEveryVoiceExists)
{
    test::BuiltinsHere here(true);
    const Narration n = await(narration::narrationOf(session, nullptr, u"outs0001"_s));
    EXPECT_EQ(n.narratorVoice, u"oldnarr001"_s);
    EXPECT_EQ(n.engines.narrator, u"zonos"_s);
    // Ben's voice exists now, so he reads in it with his own engine.
    EXPECT_EQ(n.voices.at(0), (std::pair<QString, std::optional<QString>>(u"ben"_s, u"benvoice01"_s)));
    EXPECT_EQ(n.engines.characters.at(0).second, u"voxcpm"_s);
}

TEST_F(CastOfLantern, FailsWithoutAProjectAndWhenTheExistenceTestFails)
{
    const narration::VoiceExists failing = [](QString) -> QCoro::Task<bool> {
        throw libraryUnreadable();
        // Not reached, but a co_return is what makes this lambda a coroutine: the exception is
        // then kept in the task and thrown when the task is awaited, not when the lambda is
        // called.
        co_return false;
    };
    EXPECT_THROW(await(Cast::of(session, &libraries, failing)), UserError);
    // Closed only after the check above, which needs an open project to get as far as asking about
    // voices.
    session.close();
    try {
        await(Cast::of(session, &libraries));
        FAIL() << "no project, yet a cast";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message(), u"No project open"_s);
    }
}

TEST_F(CastOfLantern, ACodexEntryWithoutANameStillTakesItsPlace)
{
    format::CodexEntry nameless;
    nameless.id = u"nameless"_s;
    nameless.name = QString();
    nameless.voice = u"evevoice01"_s;
    // Written to the project folder while the session is open; the cast() that follows has to pick
    // it up, so seven entries become eight.
    session.folder().writeCodexEntry(nameless);
    const Cast c = cast();
    ASSERT_EQ(c.codex().size(), 8);
    const Narration n = c.at(u"open0001"_s);
    // Sorted first by its empty name.
    EXPECT_EQ(n.voices.at(0), (std::pair<QString, std::optional<QString>>(u"nameless"_s, u"evevoice01"_s)));
    EXPECT_EQ(n.engines.characters.at(0), (std::pair<QString, std::optional<QString>>(u"nameless"_s, std::nullopt)));
}

TEST_F(CastOfLantern, StampStaysForAnUnchangedProjectAndMovesWithEveryChoice)
{
    test::BuiltinsHere here(true);
    EXPECT_EQ(cast().at(u"dock0001"_s).stamp(), cast().at(u"dock0001"_s).stamp());

    const Cast base = cast();
    // Rebuilds the cast from copies of the parts of "base" with one thing altered, so a different
    // stamp can come from that change alone.
    const auto changed = [&base](auto change) {
        format::ProjectMeta meta = base.meta();
        QList<format::CodexEntry> codex = base.codex();
        change(meta, codex);
        return Cast(meta, base.structure(), codex, base.existingVoices()).at(u"open0001"_s).stamp();
    };
    const QString before = base.at(u"open0001"_s).stamp();
    struct Case
    {
        const char *name;
        std::function<void(format::ProjectMeta &, QList<format::CodexEntry> &)> change;
    };
    // In codex order index 3 is Eve, who moves from "evevoice01" to "maravoice1", and index 4 is
    // Finn, who moves from "ming" to "voxcpm".
    const Case cases[] = {
        {"a character's voice", [](auto &, auto &codex) { codex[3].voice = u"maravoice1"_s; }},
        {"a character's engine", [](auto &, auto &codex) { codex[4].voiceEngine = u"voxcpm"_s; }},
        {"the narrator", [](auto &meta, auto &) { meta.narratedBy = u"mara"_s; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(changed(c.change), before);
    }

    QTemporaryDir home;
    data::PreferencesStore preferences(home.filePath(u"preferences.json"_s));
    voices::DeviceReadEngine device(preferences, nullptr);
    await(device.choose(u"ming"_s));
    // The same "base" object gives a new stamp: the device's engine is looked up when at() is
    // called, not when the Cast is built.
    EXPECT_NE(base.at(u"open0001"_s).stamp(), before);
    EXPECT_EQ(base.at(u"open0001"_s).engines.device, u"ming"_s);
}

TEST(ReadingEngines, AnswersTheEngineThatReadsEachSpeaker)
{
    QTemporaryDir home;
    data::PreferencesStore preferences(home.filePath(u"preferences.json"_s));
    voices::DeviceReadEngine device(preferences, nullptr);
    await(device.choose(u"ming"_s));
    test::BuiltinsHere here(true);

    format::ProjectMeta meta;
    meta.narratorVoice = u"narrator01"_s;
    meta.narratorEngine = u"voxcpm"_s;
    const auto character = [](const char16_t *id, std::optional<QString> voice, std::optional<QString> engine) {
        format::CodexEntry e;
        e.id = QString::fromUtf16(id);
        e.voice = std::move(voice);
        e.voiceEngine = std::move(engine);
        return e;
    };
    // Five entries share one voice, so their answers differ by engine alone. Entry n has no voice
    // and b a built-in one; both store "zonos" to show that it is passed over.
    const QList<format::CodexEntry> codex{
        character(u"q", u"voice00001"_s, u"qwen"_s),      character(u"x", u"voice00001"_s, u"elevenlabs"_s),
        character(u"u", u"voice00001"_s, u"warpdrive"_s), character(u"d", u"voice00001"_s, std::nullopt),
        character(u"n", std::nullopt, u"zonos"_s),        character(u"b", u"builtin:f2"_s, u"zonos"_s),
        character(u"z", u"voice00001"_s, u"zonos"_s),
    };
    const ReadingEngines engines = narration::engines(meta, codex, std::nullopt);
    struct Case
    {
        const char *name;
        std::optional<QString> speaker;
        std::optional<QString> engine;
    };
    const Case cases[] = {
        {"qwen is left to the voice engines", u"q"_s, std::nullopt},
        {"elevenlabs does not read", u"x"_s, std::nullopt},
        {"an unknown engine", u"u"_s, std::nullopt},
        {"a voice without an engine: the device's", u"d"_s, u"ming"_s},
        {"no voice: the narrator's", u"n"_s, u"voxcpm"_s},
        {"a built-in voice", u"b"_s, u"zezuzezo"_s},
        {"a stored engine", u"z"_s, u"zonos"_s},
        {"the narrator", std::nullopt, u"voxcpm"_s},
        {"no entry: the device's", u"nobody"_s, u"ming"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engines.of(c.speaker), c.engine);
    }
    // A default object holds no device engine to fall back on, even though "ming" is chosen on the
    // device at this point.
    EXPECT_EQ(ReadingEngines().of(std::nullopt), std::nullopt);
    EXPECT_EQ(ReadingEngines().of(u"q"_s), std::nullopt);
}

TEST(ReadingEngines, NarratorInTheBuiltInVoiceReadsWithTheBuiltInEngine)
{
    format::ProjectMeta meta;
    meta.narratorEngine = u"zonos"_s;
    {
        // Lives for the inner block only, so the check after the block runs without built-in
        // voices.
        test::BuiltinsHere here(true);
        EXPECT_EQ(narration::engines(meta, {}, std::nullopt).narrator, u"zezuzezo"_s);
    }
    // No voice at all: the stored engine stays.
    EXPECT_EQ(narration::engines(meta, {}, std::nullopt).narrator, u"zonos"_s);
}

TEST_F(CastOfLantern, CharacterLinesAreTheMarkedStretchesWithoutQuotes)
{
    EXPECT_EQ(await(narration::characterLines(session, u"ben"_s)), QStringList{u"Hello"_s});
    EXPECT_EQ(await(narration::characterLines(session, u"finn"_s)), QStringList{u"Over here!"_s});
    EXPECT_TRUE(await(narration::characterLines(session, u"harbour"_s)).isEmpty());

    // Fifty marked lines after Eve's one in the dock scene.
    QList<format::Paragraph> paragraphs;
    QList<data::SpeakerSpan> marks;
    for (int i = 0; i < 50; ++i) {
        const QString id = u"ev"_s + QString::number(i).rightJustified(4, u'0');
        paragraphs.append(format::Paragraph(id, {format::Run(u"\u2018Line "_s + QString::number(i) + u",\u2019 she said."_s)}));
        marks.append({id, 0, 8 + int(QString::number(i).size()), u"eve"_s});
    }
    session.folder().writeText(u"text/loos0001.md"_s, format::DocumentText(paragraphs));
    voicelib::SpeakerRepository speakers(session);
    await(speakers.save(u"loos0001"_s, marks));
    const QStringList lines = await(narration::characterLines(session, u"eve"_s));
    ASSERT_EQ(lines.size(), 40);
    EXPECT_EQ(lines.at(0), u"Eve laughed"_s);
    EXPECT_EQ(lines.at(1), u"Line 0"_s);
    EXPECT_EQ(lines.at(39), u"Line 38"_s);

    // Unlike Cast::of, which throws, asking for lines without an open project gives an empty list.
    session.close();
    EXPECT_TRUE(await(narration::characterLines(session, u"eve"_s)).isEmpty());
}

TEST_F(CastOfLantern, CharacterLinesClampMarksPastTheirParagraph)
{
    // The blank is at 0, the dash at 9 and the text ends at 28. The mark from -3 to 10 is cut to 0
    // to 10 and the one from 21 to 999 to 21 to 28; blanks, quotes and punctuation at the ends
    // then go, while the comma inside "Run, Jo" stays.
    const QString text = u" \u201CRun, Jo\u2014\u201D she said, \u201Cnow;\u201D"_s;
    session.folder().writeText(u"text/loos0001.md"_s,
                               format::DocumentText({format::Paragraph(u"lo0001"_s, {format::Run(text)})}));
    const QList<data::SpeakerSpan> marks{
        {u"lo0001"_s, -3, 10, u"jo"_s},  // from before the start: “Run, Jo—”
        {u"lo0001"_s, 21, 999, u"jo"_s}, // to past the end: “now;”
        {u"lo0001"_s, 9, 2, u"jo"_s},    // ends before it starts: nothing
        {u"lo0001"_s, 5, 6, u"jo"_s},    // only a comma: nothing
        {u"gone01"_s, 0, 4, u"jo"_s},    // a paragraph that is gone
    };
    voicelib::SpeakerRepository speakers(session);
    await(speakers.save(u"loos0001"_s, marks));
    EXPECT_EQ(await(narration::characterLines(session, u"jo"_s)), (QStringList{u"Run, Jo"_s, u"now"_s}));
}

// A line of 6 to 25 words beats a longer one outside that range; when no line is in range, the
// longest of them all is taken.
TEST(LineToHear, PicksTheLongestLineOfSixToTwentyFiveWords)
{
    const QString thirty = QStringList(30, u"word"_s).join(u' ');
    struct Case
    {
        const char *name;
        QStringList lines;
        std::optional<QString> line;
    };
    // The last row would fail if single blanks were counted: 30 blanks would make 31 words, no
    // line would be in range, and the second line, with 55 characters against 36, would win.
    // Counted as gaps, the first has six words and is the only candidate.
    const Case cases[] = {
        {"no lines", {}, std::nullopt},
        {"all short: the longest", {u"Go."_s, u"Go now, Ben."_s, u"Run!"_s}, u"Go now, Ben."_s},
        {"a tie: the earlier", {u"one two three four five six"_s, u"six five four three two one"_s},
         u"one two three four five six"_s},
        {"too long to be a candidate", {thirty, u"a b c d e f"_s}, u"a b c d e f"_s},
        {"words apart at any white space", {u"a\u00A0b\u2003c\td e f"_s, u"abcdefghijklmnop"_s},
         u"a\u00A0b\u2003c\td e f"_s},
        {"runs of blanks are one gap", {u"a      b      c      d      e      f"_s, u"abcdefghijklmnopqrstuvwxyz abcdefghijklmnopqrstuvwxyz k"_s},
         u"a      b      c      d      e      f"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(narration::lineToHear(c.lines), c.line);
    }
}

} // namespace

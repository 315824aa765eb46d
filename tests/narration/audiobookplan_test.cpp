/*
 * These tests compare the planned audiobook of a fixture project with a table written out by hand.
 * The table serves twice: in full for the normal plan, and folded by expectBook() to titles and
 * one placeholder per scene for the titles-only plan. Other tests hold a chapter against the
 * segments of its documents, and vary the title section, the depth of the binder and the state of
 * the project. Where a test changes project files through the folder and wants the session to see
 * the new structure, it writes first and then reloads.
 */
#include "narrationproject.h"

#include "narration/audiobookplan.h"
#include "narration/segments.h"

#include "common/errors.h"
#include "common/text/whitespace.h"
#include "voicelib/stores/pronunciationrepository.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using narration::AudiobookLine;
using narration::AudiobookSection;
using test::await;

namespace {

using AudiobookPlanOfLantern = test::LanternProject;

// Puts the style between two private-use characters ahead of the text, the form in which the plan
// carries engine and emotion inside a line's text. Comparing whole texts therefore checks the
// styling too.
QString styled(const char16_t *style, const QString &text)
{
    return u"\uE000"_s + QString::fromUtf16(style) + u"\uE001"_s + text;
}

// Read by the built-in engine (Cleo's and the outside narrator's built-in
// voice), by Mara's "zonos", by the others' engines.
QString builtin(const QString &text)
{
    return styled(u"g=zezuzezo", text);
}

QString zonos(const QString &text)
{
    return styled(u"g=zonos", text);
}

const std::optional<QString> m2 = u"builtin:m2"_s;
const std::optional<QString> mara = u"maravoice1"_s;

struct Row
{
    // Title rows survive in the titles-only plan; the other rows fold into placeholders.
    bool title; // a spoken title line
    AudiobookLine line;
};

struct ExpectedSection
{
    // The section's own title, unstyled and as spelled in the project. The spoken title is a row
    // and goes through the pronunciations, so "The Lantern Out" is heard as "The Lanthorn Out".
    QString title;
    QList<Row> rows;
};

// The whole book of the fixture with the built-in voices present.
QList<ExpectedSection> lanternBook()
{
    // Four of the eight sections bear this title, so sections can only be told apart by position.
    // The pauses follow a pattern: 1.2 after a folder's or document's title, 1.5 at the end of a
    // document, 0.15 where the voice or engine changes inside a paragraph.
    const QString lantern = u"The Lantern Road"_s;
    return {
        {lantern,
         {{true, {builtin(u"The Lanthorn Road."_s), m2, 0.8}}, {true, {builtin(u"By Ada Vale."_s), m2, 2.0}}}},
        {u"Dedication"_s,
         {{true, {builtin(u"Dedication"_s), m2, 1.2}}, {false, {builtin(u"For Jo."_s), m2, 1.5}}}},
        // The loose scene before the first folder, under the book's title.
        {lantern,
         {{false, {builtin(u"The Lanthorn Road ran east."_s) + u' ' + builtin(u"It was late."_s), m2, 0.7}},
          // Cleo narrates, so her line is hers and the tag's in one piece.
          {false, {builtin(u"\u201CWait,\u201D Cleo called, and the cart stopped."_s), m2, 1.5}}}},
        {u"Chapter One"_s,
         {{true, {zonos(u"Chapter One"_s), mara, 1.2}},
          // Ben's voice is gone: Mara's voice, his engine.
          {false, {styled(u"g=voxcpm", u"Hello"_s), mara, 0.15}},
          {false, {zonos(u"said Ben."_s), mara, 0.7}},
          {false, {zonos(u"Finn waved."_s), mara, 0.35}},
          // Finn shares Mara's voice under his own engine, excited.
          {false, {styled(u"e=excited;g=ming", u"Over here!"_s), mara, 0.7}},
          {false, {u"Eve laughed"_s, u"evevoice01"_s, 0.15}},
          {false, {zonos(u"at them both."_s), mara, 1.5}},
          {true, {zonos(u"Part A"_s), mara, 1.2}},
          {false, {builtin(u"Forty"_s), u"builtin:f2"_s, 0.15}},
          {false, {zonos(u"Dan said in the hold."_s), mara, 1.5}},
          // Nothing to read, yet its title is spoken.
          {true, {zonos(u"Empty Part"_s), mara, 1.2}}}},
        {u"The Lantern Out"_s,
         {{true, {builtin(u"The Lanthorn Out"_s), m2, 1.2}},
          {false, {builtin(u"Nobody saw the Lanthorn go out."_s), m2, 1.5}}}},
        // The loose scenes around the left-out and blank chapters.
        {lantern, {{false, {builtin(u"Morning came."_s), m2, 1.5}}}},
        {lantern, {{false, {builtin(u"The Lanthorn was lit again."_s), m2, 1.5}}}},
        {u"Afterword"_s,
         {{true, {builtin(u"Afterword"_s), m2, 1.2}},
          {false, {builtin(u"Thanks to the Harbour Guild."_s), m2, 1.5}}}},
    };
}

std::string printed(const AudiobookLine &line)
{
    // A null voice prints as "narrator". Pauses are compared as printed text, so tiny
    // floating-point differences don't matter, and a failure shows the whole line.
    return (line.text + u" | "_s + line.voice.value_or(u"narrator"_s) + u" | "_s + QString::number(line.pause))
        .toStdString();
}

// Compares by position. The sizes are asserted before the loops because at() must not run past the
// end of the actual lists.
void expectBook(const QList<AudiobookSection> &actual, const QList<ExpectedSection> &expected, bool titlesOnly)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype s = 0; s < expected.size(); ++s) {
        SCOPED_TRACE(expected.at(s).title.toStdString() + " #" + std::to_string(s));
        EXPECT_EQ(actual.at(s).title, expected.at(s).title);
        // Titles only: one placeholder for each scene, whose last line is
        // the one that ends its document (1.5 s).
        QList<AudiobookLine> lines;
        // True from a scene's first row until the row with the 1.5 pause. Chapter One shows the
        // folding: its eleven rows become title, placeholder, title, placeholder, title, so five
        // lines.
        bool inScene = false;
        for (const Row &row : expected.at(s).rows) {
            if (row.title || !titlesOnly) {
                lines.append(row.line);
                continue;
            }
            if (!inScene)
                lines.append(AudiobookLine{QString(), std::nullopt, 0.35});
            // The row that ends a document clears the flag, so a scene that follows directly gets
            // a placeholder of its own. A scene of a single row sets nothing and still yields one.
            inScene = row.line.pause != 1.5;
        }
        ASSERT_EQ(actual.at(s).lines.size(), lines.size());
        for (qsizetype l = 0; l < lines.size(); ++l)
            EXPECT_EQ(printed(actual.at(s).lines.at(l)), printed(lines.at(l))) << "line " << l;
    }
}

TEST_F(AudiobookPlanOfLantern, ReadsTheBookInOrderWithEveryVoice)
{
    // Set up before the cast is made and held to the end of the test, since lanternBook() expects
    // the built-in voices to be present.
    test::BuiltinsHere here(true);
    const narration::Cast c = cast();
    expectBook(await(narration::planAudiobook(session, c)), lanternBook(), false);
}

TEST_F(AudiobookPlanOfLantern, TitlesOnlyGivesTheSameTitlesAndAPlaceholderPerScene)
{
    test::BuiltinsHere here(true);
    const narration::Cast c = cast();
    expectBook(await(narration::planAudiobook(session, c, true)), lanternBook(), true);

    // Collects the eight title rows in book order, the author line among them, with their voices.
    // spokenTitles() must give the same list without the caller going through a plan.
    QList<std::pair<QString, std::optional<QString>>> titles;
    for (const ExpectedSection &section : lanternBook())
        for (const Row &row : section.rows)
            if (row.title)
                titles.append({row.line.text, row.line.voice});
    EXPECT_EQ(await(narration::spokenTitles(session, c)), titles);
}

TEST_F(AudiobookPlanOfLantern, AChaptersLinesAreTheSegmentsOfItsDocuments)
{
    test::BuiltinsHere here(true);
    const narration::Cast c = cast();
    const QList<AudiobookSection> plan = await(narration::planAudiobook(session, c));
    // The segments need the same pronunciations that the plan applies, or the texts would differ.
    const voicelib::Pronunciations say = await(voicelib::PronunciationRepository(session).load());
    QList<AudiobookLine> fromSegments;
    // The two documents of Chapter One that have something to read, in binder order. Their
    // segments joined together must equal the chapter without its titles.
    for (const char16_t *id : {u"dock0001", u"deep0001"}) {
        const format::BinderNode node = *session.current()->structure.find(QString::fromUtf16(id));
        for (const narration::AudioSegment &s : await(narration::documentSegments(session, node, c.at(node.id), say)))
            fromSegments.append({s.text, s.voice, s.pause});
    }
    QList<AudiobookLine> chapter;
    for (const AudiobookLine &line : plan.at(3).lines)
        if (line.pause != 1.2)
            chapter.append(line);
    ASSERT_EQ(plan.at(3).title, u"Chapter One"_s);
    EXPECT_EQ(chapter, fromSegments);
}

TEST_F(AudiobookPlanOfLantern, TitleSectionFollowsTheTitleAndAuthor)
{
    // One title section: the title and author as stored, and the lines they must give.
    struct Case
    {
        const char *name;
        QString title;
        std::optional<QString> author;
        QList<AudiobookLine> lines;
    };
    // The title is trimmed and gets a full stop, so a blank one leaves just ".". A blank author
    // counts as none. The last line takes the 2.0 pause, whether that is the title or the author.
    const Case cases[] = {
        {"no author", u"  Night Train "_s, std::nullopt, {{u"Night Train."_s, std::nullopt, 2.0}}},
        {"a blank author", u"Night Train"_s, u" \t"_s, {{u"Night Train."_s, std::nullopt, 2.0}}},
        {"an author", u"Night Train"_s, u" Ada Vale "_s,
         {{u"Night Train."_s, std::nullopt, 0.8}, {u"By Ada Vale."_s, std::nullopt, 2.0}}},
        {"a blank title", u"   "_s, std::nullopt, {{u"."_s, std::nullopt, 2.0}}},
    };
    // No narrator voice at all (no built-in voices, no saved one): no markup.
    format::BinderNode draft;
    draft.id = u"draft000"_s;
    draft.kind = format::NodeKind::DraftRoot;
    format::ProjectMeta meta = session.current()->meta;
    meta.narratedBy = std::nullopt;
    meta.narratorVoice = std::nullopt;
    meta.narratorEngine = std::nullopt;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        meta.title = c.title;
        meta.author = c.author;
        // An empty binder: the title section alone.
        const narration::Cast empty(meta, format::Structure::withMatter({draft}), {}, {});
        // The plan takes both the session and the cast, so the files are written and reloaded to
        // make the session agree with the cast built above.
        session.folder().writeMeta(meta);
        session.folder().writeStructure(empty.structure());
        await(session.reload());
        const QList<AudiobookSection> plan = await(narration::planAudiobook(session, empty));
        ASSERT_EQ(plan.size(), 1);
        // The section's title is trimmed but gets no full stop: "  Night Train " is listed as
        // "Night Train" and spoken as "Night Train."
        EXPECT_EQ(plan.at(0).title, text::trim(c.title));
        EXPECT_EQ(plan.at(0).lines, c.lines);
    }
}

TEST_F(AudiobookPlanOfLantern, ABinderAsDeepAsItsFileAllowsIsRead)
{
    // 125 folders deep is the most that "structure.json" can nest.
    format::BinderNode deepest;
    deepest.id = u"deepscen"_s;
    deepest.title = u"Bottom"_s;
    // Borrows the text of an existing loose scene, which is why the last line below reads "Morning
    // came."
    deepest.file = u"text/loos0001.md"_s;
    format::BinderNode chain = deepest;
    // Builds from the inside out: level 125 wraps the scene first and level 1 ends up outermost.
    for (int level = 125; level >= 1; --level) {
        format::BinderNode folder;
        // Pads the number to seven digits, so level 7 becomes "f0000007" and every id has eight
        // characters.
        folder.id = u"f"_s + QString::number(level).rightJustified(7, u'0');
        folder.kind = format::NodeKind::Folder;
        folder.title = u"Level "_s + QString::number(level);
        folder.children = {chain};
        chain = folder;
    }
    format::Structure structure = session.current()->structure;
    structure = structure.insert(chain, structure.draft().id, 0);
    session.folder().writeStructure(structure);
    await(session.reload());
    test::BuiltinsHere here(true);
    const narration::Cast c = cast();
    const QList<AudiobookSection> plan = await(narration::planAudiobook(session, c));
    // Looked up by title, so the test doesn't depend on how many sections come before the chapter.
    const auto chapter = std::find_if(plan.begin(), plan.end(),
                                      [](const AudiobookSection &s) { return s.title == u"Level 1"; });
    ASSERT_NE(chapter, plan.end());
    // Its own title, 124 nested titles, then the scene.
    ASSERT_EQ(chapter->lines.size(), 126);
    // Level 1 is at index 0, so level 125 is at 124 and the scene follows at 125. Nested folders
    // add lines to the chapter and don't open sections of their own.
    EXPECT_EQ(chapter->lines.at(124).text, builtin(u"Level 125"_s));
    EXPECT_EQ(chapter->lines.at(125).text, builtin(u"Morning came."_s));

    // One level more and the file no longer reads.
    format::BinderNode deeper;
    deeper.id = u"f0000000"_s;
    deeper.kind = format::NodeKind::Folder;
    deeper.children = {chain};
    EXPECT_THROW(session.folder().writeStructure(structure.insert(deeper, structure.draft().id, 0)), UserError);
}

TEST_F(AudiobookPlanOfLantern, FailsWithoutAProjectOrOnADamagedStore)
{
    const narration::Cast c = cast();
    // Valid JSON with a number under "documents". It is written after the cast was made, so the
    // error shows that planning reads this file itself.
    session.folder().backend().write(u"meta/spoken.json"_s, QByteArrayLiteral("{\"documents\": 3}"));
    EXPECT_THROW(await(narration::planAudiobook(session, c)), ParseError);
    session.close();
    // The damaged file is still there, yet the closed session is what gets reported.
    EXPECT_THROW(await(narration::planAudiobook(session, c)), StateError);
}

} // namespace

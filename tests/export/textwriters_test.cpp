/*
 * Builds small manuscripts and checks the exact text that the Markdown, Fountain and plain text
 * writers produce. The manuscript helper wraps blocks in one document with a fixed title, and body
 * cuts the title part off so that a row states only what its blocks become. Two tests check
 * meaning instead of spelling: one has pandoc, which must be on the search path, parse the
 * Markdown, and the other sends the Fountain text back through importFountain.
 */
#include "export/textwriters.h"

#include "export/textimporters.h"
#include "exporttestsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tolvi::exporting;

namespace {

ExportRun plain(const QString &t) { return {t, false, false}; }
ExportRun it(const QString &t) { return {t, true, false}; }
ExportRun bold(const QString &t) { return {t, false, true}; }
ExportRun both(const QString &t) { return {t, true, true}; }
// A bare para({}) would fit both overloads, so rows for an empty paragraph spell out
// QList<ExportRun>{}. An empty string gives something else: a paragraph with one empty run.
ExportBlock para(QList<ExportRun> runs) { return ParagraphBlock{std::move(runs)}; }
ExportBlock para(const QString &t) { return ParagraphBlock{{plain(t)}}; }
ExportBlock script(ScriptElementKind k, const QString &t) { return ScriptBlock{k, t}; }
using K = ScriptElementKind;

ExportManuscript manuscript(QList<ExportBlock> blocks, std::optional<QString> author = u"Ada"_qs,
                            QString separator = u"* * *"_qs)
{
    ExportManuscript m;
    m.title = u"The Road"_qs;
    m.author = std::move(author);
    m.sceneSeparator = std::move(separator);
    // Without blocks there is no document at all, so the writers put out the title part alone.
    if (!blocks.isEmpty())
        m.documents.append({u"d"_qs, false, 0, std::move(blocks)});
    return m;
}

QString body(const QString &out, const QString &head)
{
    // ASSERT returns without a value and cannot be used in a function that returns a string. After
    // a mismatch the text is cut all the same and the caller's comparison still runs.
    EXPECT_TRUE(out.startsWith(head)) << out.toStdString();
    return out.mid(head.size());
}

} // namespace

TEST(TextWriters, WriteEmptyManuscriptsAndAuthors)
{
    EXPECT_EQ(exportMarkdown(manuscript({})), u"---\ntitle: The Road\nauthor: Ada\n---\n"_qs);
    EXPECT_EQ(exportMarkdown(manuscript({}, u""_qs)), u"---\ntitle: The Road\n---\n"_qs);
    EXPECT_EQ(exportFountain(manuscript({})), u"Title: The Road\nCredit: Written by\nAuthor: Ada\n"_qs);
    // An empty author drops the Author line, but the Credit line stays.
    EXPECT_EQ(exportFountain(manuscript({}, u""_qs)), u"Title: The Road\nCredit: Written by\n"_qs);
    EXPECT_EQ(exportPlainText(manuscript({})), u"The Road\nby Ada\n\n\n"_qs);
    EXPECT_EQ(exportPlainText(manuscript({}, std::nullopt)), u"The Road\n\n\n"_qs);

    struct Case
    {
        QString title;
        QString line;
    };
    // A title is quoted when YAML would read it differently: a colon and space start a mapping, #
    // starts a comment, an outer space is lost and an empty value is null. Double quotes inside
    // are then escaped with a backslash.
    const Case titles[] = {
        {u"The Long Road"_qs, u"title: The Long Road"_qs}, {u"Part: One"_qs, u"title: \"Part: One\""_qs},
        {u"#1 Fan"_qs, u"title: \"#1 Fan\""_qs},           {u" Spaces"_qs, u"title: \" Spaces\""_qs},
        {u"'Salem"_qs, u"title: \"'Salem\""_qs},           {u""_qs, u"title: \"\""_qs},
        {u"Élan \"x\""_qs, u"title: \"Élan \\\"x\\\"\""_qs},
    };
    for (const Case &c : titles) {
        ExportManuscript m = manuscript({}, std::nullopt);
        m.title = c.title;
        EXPECT_EQ(exportMarkdown(m), u"---\n"_qs + c.line + u"\n---\n"_qs);
    }
}

TEST(TextWriters, MarkdownEscapesAndEmphasis)
{
    struct Case
    {
        const char *name;
        ExportBlock block;
        QString entry;
    };
    // Some escapes depend on position: # needs one at the start of the text but not in Jerry #1. A
    // CommonMark list number has at most nine digits, so ten digits need no backslash. The italic
    // run "b " gives up its space to the text after it, since an asterisk behind a space would not
    // close the emphasis. Heading levels are held within 1 to 6, so 0 gives one # and 9 gives six.
    const Case cases[] = {
        {"numbered line", para(u"1. Intro"_qs), u"1\\. Intro"_qs},
        {"ten digits stay", para(u"1234567890. x"_qs), u"1234567890. x"_qs},
        {"list marker", para(u"- item"_qs), u"\\- item"_qs},
        {"inline set", para(u"a_b*c Tom & Jerry #1 (x) <y> ~|`[]"_qs),
         u"a\\_b\\*c Tom \\& Jerry #1 (x) \\<y\\> \\~\\|\\`\\[\\]"_qs},
        {"number sign at the start", para(u"# not a heading"_qs), u"\\# not a heading"_qs},
        {"quote at the start", para(u"> no"_qs), u"\\> no"_qs},
        {"line feed in a run", para(u"a\nb"_qs), u"a b"_qs},
        {"emphasis", para({plain(u"a "_qs), it(u"b "_qs), plain(u"c"_qs)}), u"a *b* c"_qs},
        {"italic then bold", para({it(u"a"_qs), bold(u"b"_qs)}), u"*a***b**"_qs},
        {"both", para({both(u"x"_qs)}), u"***x***"_qs},
        {"empty paragraph", para(QList<ExportRun>{}), u""_qs},
        {"heading level 0", HeadingBlock{0, u"A*b"_qs}, u"# A\\*b"_qs},
        {"heading level 9", HeadingBlock{9, u"Deep"_qs}, u"###### Deep"_qs},
        {"heading keeps its line separator", HeadingBlock{2, u"a\u2028b"_qs}, u"## a\u2028b"_qs},
        {"scene heading upper case", script(K::SceneHeading, u"int. house"_qs), u"INT. HOUSE"_qs},
        {"parenthetical", script(K::Parenthetical, u"beat"_qs), u"(beat)"_qs},
        {"transition line start", script(K::Transition, u"- cut"_qs), u"\\- CUT"_qs},
        {"scene break unescaped", SceneBreakBlock{}, u"* * *"_qs},
    };
    const QString head = u"---\ntitle: The Road\nauthor: Ada\n---\n\n"_qs;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(body(exportMarkdown(manuscript({c.block})), head), c.entry + u'\n');
    }
    // The empty paragraph keeps its place: two line feeds before it and two after make four
    // between a and b.
    EXPECT_EQ(body(exportMarkdown(manuscript({para(u"a"_qs), para(QList<ExportRun>{}), para(u"b"_qs)})), head),
              u"a\n\n\n\nb\n"_qs);
}

TEST(TextWriters, PlainTextKeepsSpeechesTogetherAndLimitsBlankLines)
{
    const QString head = u"The Road\nby Ada\n\n\n"_qs;
    // A cue, its parenthetical and its dialogue are joined by single line feeds. Dialogue after
    // action has no cue to belong to, so a blank line sets it apart.
    EXPECT_EQ(body(exportPlainText(manuscript({script(K::Character, u"Bob"_qs),
                                                script(K::Parenthetical, u"quietly"_qs),
                                                script(K::Dialogue, u"Hi."_qs), script(K::Character, u"Ann"_qs),
                                                script(K::Dialogue, u"Yes."_qs), script(K::Action, u"She goes."_qs),
                                                script(K::Dialogue, u"Alone."_qs)})),
                   head),
              u"BOB\n(quietly)\nHi.\n\nANN\nYes.\n\nShe goes.\n\nAlone.\n"_qs);
    // Six gaps of two line feeds would make 12, but they are cut to three, which is two blank
    // lines. Italics leave no mark in plain text.
    EXPECT_EQ(body(exportPlainText(manuscript({para(u"a"_qs), para(u""_qs), para(u""_qs), para(u""_qs),
                                                para(u""_qs), para(u""_qs), para({it(u"b\nc"_qs)})})),
                   head),
              u"a\n\n\nb c\n"_qs);
    EXPECT_EQ(body(exportPlainText(manuscript({HeadingBlock{1, u"One"_qs}, para(u"x"_qs), SceneBreakBlock{},
                                                script(K::Dialogue, u"y"_qs)})),
                   head),
              u"One\n\nx\n\n* * *\n\ny\n"_qs);

    ExportManuscript m = manuscript({para(u"first"_qs)});
    // The flag on the first document adds no blank lines, so its text still follows the title part
    // directly. The gap of two blank lines appears only between the documents.
    m.documents.first().startsOnNewPage = true;
    m.documents.append({u"e"_qs, true, 0, {para(u"second"_qs)}});
    EXPECT_EQ(body(exportPlainText(m), head), u"first\n\n\nsecond\n"_qs);
}

TEST(TextWriters, FountainForcesWhatWouldReadAsSomethingElse)
{
    struct Case
    {
        const char *name;
        QList<ExportBlock> blocks;
        QString lines;
    };
    // Marks keep a line from reading as another element. HELLO. in capitals could pass for a cue
    // and gets !, kitchen lacks a scene prefix and gets a period, and fade out. does not end in
    // TO: and gets >, while a shot that does end so needs ! to stay a shot. A cue with no speech
    // after it gets @, and so does 42, which has no letters. One empty paragraph adds a single
    // line feed, and those at the end vanish.
    const Case cases[] = {
        {"action forms", {script(K::Action, u"HELLO."_qs), script(K::Action, u"...later"_qs),
                          script(K::Action, u"Hello"_qs), script(K::Action, u"int. house  \nWALL\n\nok"_qs)},
         u"!HELLO.\n\n!...later\n\nHello\n\n!int. house\n!WALL\n\nok"_qs},
        {"scene headings", {script(K::SceneHeading, u"kitchen"_qs), script(K::SceneHeading, u"ext. park - day"_qs)},
         u".KITCHEN\n\nEXT. PARK - DAY"_qs},
        {"cues", {script(K::Character, u"Bob (V.O.)"_qs), script(K::Dialogue, u" Hi \n there "_qs),
                  script(K::Character, u"42"_qs), script(K::Parenthetical, u"beat"_qs)},
         u"BOB (V.O.)\nHi\nthere\n\n@42\n(beat)"_qs},
        {"transitions, shots, acts", {script(K::Transition, u"cut to:"_qs), script(K::Transition, u"fade out."_qs),
                                      script(K::Shot, u"angle on bob"_qs), script(K::Shot, u"smash cut to:"_qs),
                                      script(K::ActHeading, u"act one"_qs)},
         u"CUT TO:\n\n> FADE OUT.\n\nANGLE ON BOB\n\n!SMASH CUT TO:\n\n>ACT ONE<"_qs},
        {"dialogue after action is not attached", {script(K::Action, u"Run."_qs), script(K::Dialogue, u"Go."_qs)},
         u"Run.\n\nGo."_qs},
        {"a scene break keeps a speech together",
         {script(K::Character, u"BOB"_qs), SceneBreakBlock{}, script(K::Dialogue, u"Hi."_qs)}, u"BOB\nHi."_qs},
        {"paragraphs and headings", {para({plain(u"a"_qs), bold(u"b"_qs)}), para(u"2*3_x\\"_qs),
                                     HeadingBlock{1, u"Chapter One"_qs}},
         u"a**b**\n\n2\\*3\\_x\\\\\n\n>CHAPTER ONE<"_qs},
        {"a lone cue", {script(K::Character, u"BOB"_qs), script(K::Action, u"He goes."_qs), script(K::Character, u"ANN"_qs)},
         u"@BOB\n\nHe goes.\n\n@ANN"_qs},
        {"empty paragraphs", {para(u"a"_qs), para(u""_qs), para(u"b"_qs), para(u""_qs), para(u""_qs)},
         u"a\n\n\nb"_qs},
    };
    const QString head = u"Title: The Road\nCredit: Written by\nAuthor: Ada\n\n"_qs;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(body(exportFountain(manuscript(c.blocks)), head), c.lines + u'\n');
    }
}

// What an outside Markdown reader makes of our output.
TEST(TextWriters, PandocReadsOurMarkdownAsMeant)
{
    const QString pandoc = QStandardPaths::findExecutable(u"pandoc"_qs);
    ASSERT_FALSE(pandoc.isEmpty()) << "pandoc is missing: run scripts/setup";
    // The texts hold characters that mean something in Markdown or YAML and must come back as
    // plain text. The spaces around "never" have to end up outside the asterisks, or pandoc would
    // see no emphasis.
    const ExportManuscript m = manuscript({HeadingBlock{1, u"Chapter *One*"_qs},
                                           para({plain(u"She said "_qs), it(u" never "_qs), plain(u"and "_qs),
                                                 bold(u"left"_qs), plain(u"."_qs)}),
                                           SceneBreakBlock{}, para(u"1. Not a list"_qs), para(u"- nor this"_qs),
                                           para(u"# nor a heading, a_b*c <i>x</i>"_qs), HeadingBlock{2, u"Two"_qs}},
                                          u"Ada: Lovelace"_qs);
    QProcess p;
    p.start(pandoc, {u"-f"_qs, u"markdown"_qs, u"-t"_qs, u"json"_qs});
    ASSERT_TRUE(p.waitForStarted());
    p.write(exportMarkdown(m).toUtf8());
    // Pandoc reads its input to the end, so without this it would keep waiting until
    // waitForFinished reached its 30 second limit.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QJsonObject doc = QJsonDocument::fromJson(p.readAllStandardOutput()).object();

    // Inline content as text with the styles marked.
    std::function<QString(const QJsonArray &)> inlines = [&](const QJsonArray &list) {
        QString out;
        // Styles nest, so Emph and Strong call the function again on their content. Other types
        // are written as their name in braces, so that an unexpected Link, say, breaks the
        // comparison instead of disappearing.
        for (const QJsonValue &v : list) {
            const QString t = v[u"t"_qs].toString();
            if (t == u"Str")
                out += v[u"c"_qs].toString();
            else if (t == u"Space" || t == u"SoftBreak")
                out += u' ';
            else if (t == u"Emph")
                out += u"<em>"_qs + inlines(v[u"c"_qs].toArray()) + u"</em>"_qs;
            else if (t == u"Strong")
                out += u"<b>"_qs + inlines(v[u"c"_qs].toArray()) + u"</b>"_qs;
            else
                out += u'{' + t + u'}';
        }
        return out;
    };
    QStringList blocks;
    for (const QJsonValue &b : doc[u"blocks"_qs].toArray()) {
        const QString t = b[u"t"_qs].toString();
        if (t == u"Header") {
            const QJsonArray c = b[u"c"_qs].toArray();
            // A pandoc Header holds level, attributes and inlines in that order; the attributes at
            // index 1 are passed over.
            blocks << QStringLiteral("H%1 %2").arg(c[0].toInt()).arg(inlines(c[2].toArray()));
        } else if (t == u"Para") {
            blocks << u"P "_qs + inlines(b[u"c"_qs].toArray());
        } else {
            // The type name is enough for HorizontalRule, and would also expose a list made from
            // an unescaped hyphen.
            blocks << t;
        }
    }
    EXPECT_EQ(blocks.join(u'\n'), uR"(H1 Chapter *One*
P She said <em>never</em> and <b>left</b>.
HorizontalRule
P 1. Not a list
P - nor this
P # nor a heading, a_b*c <i>x</i>
H2 Two)"_qs);
    // The colon in the author makes the writer quote it, and the quotes must be gone again after
    // parsing.
    const QJsonObject meta = doc[u"meta"_qs].toObject();
    EXPECT_EQ(inlines(meta[u"title"_qs][u"c"_qs].toArray()), u"The Road"_qs);
    EXPECT_EQ(inlines(meta[u"author"_qs][u"c"_qs].toArray()), u"Ada: Lovelace"_qs);
}

// Our Fountain read back by our own reader.
TEST(TextWriters, FountainReadsBackAsPredicted)
{
    struct Case
    {
        const char *name;
        QList<ExportBlock> blocks;
        QString documents;
    };
    // Rows state what survives the trip, not a copy of the input. Scene headings begin new
    // documents, with Script as the title of whatever comes before the first. In the last row a
    // and bold b* are written as a**b\***, and as the reader leaves emphasis in action text alone,
    // exactly that comes back.
    const Case cases[] = {
        {"a speech", {script(K::SceneHeading, u"int. house - day"_qs), script(K::Character, u"Bob"_qs),
                      script(K::Parenthetical, u"quietly"_qs), script(K::Dialogue, u"Hello.\nAgain."_qs)},
         u"INT. HOUSE - DAY/1 = sceneHeading:INT. HOUSE - DAY | character:BOB | parenthetical:quietly | "
         "dialogue:Hello.\nAgain."_qs},
        {"headings come back as act headings; scene breaks are not written",
         {HeadingBlock{1, u"Chapter One"_qs}, para(u"They wait."_qs), SceneBreakBlock{},
          script(K::Action, u"WALLS"_qs)},
         u"Script/1 = actHeading:CHAPTER ONE | action:They wait. | action:WALLS"_qs},
        {"scene headings split documents", {script(K::Action, u"Before."_qs), script(K::SceneHeading, u"kitchen"_qs),
                                            script(K::Action, u"In."_qs), script(K::SceneHeading, u"ext. park"_qs),
                                            script(K::Shot, u"angle on bob"_qs)},
         u"Script/1 = action:Before.\nKITCHEN/1 = sceneHeading:KITCHEN | action:In.\n"
         "EXT. PARK/1 = sceneHeading:EXT. PARK | shot:ANGLE ON BOB"_qs},
        {"transitions, act headings and numeric cues",
         {script(K::ActHeading, u"act one"_qs), script(K::Transition, u"cut to:"_qs),
          script(K::Transition, u"fade out."_qs), script(K::Character, u"42"_qs), script(K::Dialogue, u"Yes."_qs)},
         u"Script/1 = actHeading:ACT ONE | transition:CUT TO: | transition:FADE OUT. | character:42 | "
         "dialogue:Yes."_qs},
        {"emphasis and escapes are plain action text", {para({plain(u"a"_qs), bold(u"b*"_qs)})},
         u"Script/1 = action:a**b\\***"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The reader drops the title page that the writer puts first, so no expected string
        // mentions it.
        EXPECT_EQ(test::summary(importFountain(exportFountain(manuscript(c.blocks)), u"Script"_qs)), c.documents);
    }
}

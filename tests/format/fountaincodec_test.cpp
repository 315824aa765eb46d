/*
 * Checks the codec that writes script documents as Fountain text and reads them back. A paragraph
 * is written with a note holding its id, and the note also names the kind where the plain form
 * would read as another one. Text without notes can be read too: the kinds then come from the
 * lines and the ids are made up. storedForm links the two directions, giving the document that the
 * encoded text reads back as. The tests go from tables of single cases to seeded random scripts
 * and short parentheticals.
 */
#include "format/fountaincodec.h"

#include "codectesting.h"
#include "printers.h"
#include "testsupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi::format;
using codectest::sameDocument;
using TextRun = tolvi::format::Run;

namespace {

using K = ParagraphKind;

Paragraph para(const QString &id, K kind, const QString &text)
{
    return Paragraph(id, text.isEmpty() ? QList<Run>{} : QList<Run>{Run(text)}, kind);
}

DocumentText workedExample()
{
    // Going by the bare text, THE ROOFTOP would not pass for a scene heading, so the example needs
    // more than the plain forms to come back whole.
    return DocumentText({
        para(u"a1b2c3"_s, K::SceneHeading, u"INT. KITCHEN - NIGHT"_s),
        para(u"0f9e8d"_s, K::Action, u"Rain hammers the window."_s),
        para(u"77ce01"_s, K::Character, u"MARA"_s),
        para(u"c0ffee"_s, K::Parenthetical, u"quietly"_s),
        para(u"5e5e5e"_s, K::Dialogue, u"You came back."_s),
        para(u"d00d42"_s, K::Shot, u"CLOSE ON THE DOOR"_s),
        para(u"beef07"_s, K::Transition, u"CUT TO:"_s),
        para(u"f1e2d3"_s, K::SceneHeading, u"THE ROOFTOP"_s),
        para(u"abcd12"_s, K::Action, u"BANG!"_s),
    });
}

bool isFreshId(const QString &id)
{
    static const QRegularExpression form(u"\\A[0-9a-f]{6}\\z"_s);
    return form.match(id).hasMatch();
}

QString shape(const DocumentText &d)
{
    // Ids are left out, as those that decode makes up cannot be written into a table. An empty
    // text still leaves the space after the kind, which is why sceneBreak is followed by two
    // spaces in the expected shape.
    QStringList out;
    for (const Paragraph &p : d.paragraphs())
        out.append(wireName(p.kind()).toString() + u' ' + p.plainText());
    return out.join(u" | ");
}

} // namespace

TEST(FountainCodec, WritesAndReadsTheWorkedExample)
{
    const QString file = QString::fromUtf8(tolvi::test::readFixture(u"format/example.fountain"_s));
    EXPECT_EQ(FountainCodec::encode(workedExample()), file);
    EXPECT_TRUE(sameDocument(FountainCodec::decode(file), workedExample()));
    EXPECT_EQ(FountainCodec::encode(DocumentText()), QString());
}

TEST(FountainCodec, ReadsFilesWrittenWithoutNotes)
{
    struct Case { const char *name; QString file; QString shape; };
    // A line in capitals is a cue when another line follows directly; MARA alone is an action. The
    // prefixes @, !, . and > force a kind and are taken off, but two full stops are plain text.
    // EXT. wins over the cue rule, although EXT. PARK is in capitals with a line below it. A line
    // of spaces counts as blank, so A and B are two paragraphs.
    const Case cases[] = {
        {"a scene", u"INT. HOUSE - DAY\n\nJohn enters.\n\nJOHN\n(smiling)\nHello there.\n\nCUT TO:\n"_s,
         u"sceneHeading INT. HOUSE - DAY | action John enters. | character JOHN | parenthetical smiling | "
         "dialogue Hello there. | transition CUT TO:"_s},
        {"forced cue", u"@McCLANE\nYippee.\n"_s, u"character McCLANE | dialogue Yippee."_s},
        {"lone cue", u"MARA\n"_s, u"action MARA"_s},
        {"forced forms", u"!LOUD\n\n.roof\n\n..dots\n\n> fade\n\n===\n\n## Act\n"_s,
         u"action LOUD | sceneHeading roof | action ..dots | transition fade | sceneBreak  | heading2 Act"_s},
        {"crlf and spaced blank lines", u"A\r\n  \r\nB\r\n"_s, u"action A | action B"_s},
        {"scene heading not a cue", u"EXT. PARK\nmore\n"_s, u"sceneHeading EXT. PARK | action more"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DocumentText d = FountainCodec::decode(c.file);
        EXPECT_EQ(shape(d), c.shape);
        for (const Paragraph &p : d.paragraphs())
            EXPECT_TRUE(isFreshId(p.id()));
    }
}

TEST(FountainCodec, NotesFixIdsAndKinds)
{
    struct Case { const char *name; QString file; QString shape; };
    // With a digit in the kind name the brackets are not taken as a note and stay in the text. An
    // unknown name made of letters still makes a note: it is removed, and the kind comes from the
    // line. A known name wins over the line's form, as for the lone dialogue.
    const Case cases[] = {
        {"kind name with a digit is text", u"x [[p:0a0b0c heading1]]\n"_s, u"action x [[p:0a0b0c heading1]]"_s},
        {"lone dialogue by name", u"hello [[p:0a0b0c dialogue]]\n"_s, u"dialogue hello"_s},
        {"unknown kind name", u"hello [[p:0a0b0c poem]]\n"_s, u"action hello"_s},
        {"parenthetical by name loses parentheses", u"(beat) [[p:0a0b0c parenthetical]]\n"_s,
         u"parenthetical beat"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shape(FountainCodec::decode(c.file)), c.shape);
    }
    // Ids must stay unique in a document, so the first paragraph keeps abcd and the second gets a
    // new one.
    const DocumentText twice = FountainCodec::decode(u"A [[p:abcd]]\n\nB [[p:abcd]]\n"_s);
    EXPECT_EQ(twice.paragraphs()[0].id(), u"abcd"_s);
    EXPECT_TRUE(isFreshId(twice.paragraphs()[1].id()));
}

TEST(FountainCodec, WritesFormsThatKeepKindAndText)
{
    // Here in is what encode is given, and out is what decode makes of file. They differ where the
    // text form cannot hold something: a transition comes back in capitals, a cue with no lines
    // below it as an action, Body as Action, and styles are gone.
    struct Case { const char *name; QList<Paragraph> in; QString file; QList<Paragraph> out; };
    // Reading strips just what writing added: !bang is written !!bang and loses one exclamation
    // mark, and the parenthetical (a becomes ((a) and loses the outer pair. Body text INT. X needs
    // its ! or it would return as a scene heading. In other cases the note names the kind: the
    // dialogue (sighs) would otherwise read as a parenthetical.
    const Case cases[] = {
        {"transition upper-cased", {para(u"beef07"_s, K::Transition, u"fade out."_s)},
         u"> FADE OUT. [[p:beef07]]\n"_s, {para(u"beef07"_s, K::Transition, u"FADE OUT."_s)}},
        {"empty action and heading",
         {para(u"0a0b0c"_s, K::Action, {}), para(u"0a0b0d"_s, K::Heading1, {})},
         u" [[p:0a0b0c]]\n\n#  [[p:0a0b0d]]\n"_s,
         {para(u"0a0b0c"_s, K::Action, {}), para(u"0a0b0d"_s, K::Heading1, {})}},
        {"cue then action", {para(u"aaaa"_s, K::Character, u"MARA"_s), para(u"bbbb"_s, K::Action, u"Runs."_s)},
         u"MARA [[p:aaaa]]\n\nRuns. [[p:bbbb]]\n"_s,
         {para(u"aaaa"_s, K::Action, u"MARA"_s), para(u"bbbb"_s, K::Action, u"Runs."_s)}},
        {"styles and line breaks dropped", {Paragraph(u"aaaa"_s, {TextRun(u"a"_s, true), TextRun(u"\u2028b"_s, false, true)}, K::Action)},
         u"a b [[p:aaaa]]\n"_s, {para(u"aaaa"_s, K::Action, u"a b"_s)}},
        {"body reads as action", {para(u"aaaa"_s, K::Body, u"INT. X"_s)}, u"!INT. X [[p:aaaa]]\n"_s,
         {para(u"aaaa"_s, K::Action, u"INT. X"_s)}},
        // Texts that the plain forms would turn into other kinds.
        {"cue without a letter A-Z",
         {para(u"aaaa"_s, K::Character, u"Мара"_s), para(u"bbbb"_s, K::Dialogue, u"Да."_s)},
         u"@МАРА [[p:aaaa]]\nДа. [[p:bbbb]]\n"_s,
         {para(u"aaaa"_s, K::Character, u"МАРА"_s), para(u"bbbb"_s, K::Dialogue, u"Да."_s)}},
        {"cue starting with @",
         {para(u"aaaa"_s, K::Character, u"@ME"_s), para(u"bbbb"_s, K::Dialogue, u"Hi."_s)},
         u"@@ME [[p:aaaa]]\nHi. [[p:bbbb]]\n"_s,
         {para(u"aaaa"_s, K::Character, u"@ME"_s), para(u"bbbb"_s, K::Dialogue, u"Hi."_s)}},
        {"action starting with !", {para(u"aaaa"_s, K::Action, u"!bang"_s)}, u"!!bang [[p:aaaa]]\n"_s,
         {para(u"aaaa"_s, K::Action, u"!bang"_s)}},
        {"action ===", {para(u"aaaa"_s, K::Action, u"==="_s)}, u"!=== [[p:aaaa]]\n"_s,
         {para(u"aaaa"_s, K::Action, u"==="_s)}},
        {"dialogue without its cue",
         {para(u"aaaa"_s, K::Action, u"Rain."_s), para(u"bbbb"_s, K::Dialogue, u"Hello."_s),
          para(u"cccc"_s, K::Parenthetical, u"beat"_s)},
         u"Rain. [[p:aaaa]]\n\nHello. [[p:bbbb dialogue]]\n(beat) [[p:cccc parenthetical]]\n"_s,
         {para(u"aaaa"_s, K::Action, u"Rain."_s), para(u"bbbb"_s, K::Dialogue, u"Hello."_s),
          para(u"cccc"_s, K::Parenthetical, u"beat"_s)}},
        {"dialogue in parentheses",
         {para(u"aaaa"_s, K::Character, u"MARA"_s), para(u"bbbb"_s, K::Dialogue, u"(sighs)"_s)},
         u"MARA [[p:aaaa]]\n(sighs) [[p:bbbb dialogue]]\n"_s,
         {para(u"aaaa"_s, K::Character, u"MARA"_s), para(u"bbbb"_s, K::Dialogue, u"(sighs)"_s)}},
        {"half-open parenthetical",
         {para(u"aaaa"_s, K::Character, u"MARA"_s), para(u"bbbb"_s, K::Parenthetical, u"(a"_s)},
         u"MARA [[p:aaaa]]\n((a) [[p:bbbb]]\n"_s,
         {para(u"aaaa"_s, K::Character, u"MARA"_s), para(u"bbbb"_s, K::Parenthetical, u"(a"_s)}},
        {"transition ending TO: that looks like a heading", {para(u"aaaa"_s, K::Transition, u"INT. CUT TO:"_s)},
         u"> INT. CUT TO: [[p:aaaa]]\n"_s, {para(u"aaaa"_s, K::Transition, u"INT. CUT TO:"_s)}},
        {"scene heading starting with a full stop", {para(u"aaaa"_s, K::SceneHeading, u".ROOF"_s)},
         u".ROOF [[p:aaaa sceneHeading]]\n"_s, {para(u"aaaa"_s, K::SceneHeading, u".ROOF"_s)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both directions are held against the literal file, so a mistake made alike in encode and
        // decode cannot cancel out.
        EXPECT_EQ(FountainCodec::encode(DocumentText(c.in)), c.file);
        EXPECT_TRUE(sameDocument(FountainCodec::decode(c.file), DocumentText(c.out)));
    }
}

// Script paragraphs in the forms the editor keeps (cues, headings, transitions
// and shots in capitals; a cue always followed by its lines) read back exactly.
TEST(FountainCodec, RoundTripsGeneratedScripts)
{
    // Markers, note look-alikes, several kinds of space, a carriage return and half a surrogate
    // pair, joined at random into texts that could be mistaken for markup.
    const QStringList pieces = {
        u"a"_s, u"Z"_s, u"mara"_s, u"Ж"_s, u"ß"_s, u"7"_s, u" "_s, u"  "_s, u"\t"_s, u"\u00a0"_s, u"!"_s, u"@"_s,
        u"."_s, u".."_s, u">"_s, u"> "_s, u"#"_s, u"# "_s, u"("_s, u")"_s, u"="_s, u"==="_s, u"TO:"_s,
        u"INT. "_s, u"I/E "_s, u"[[p:abcd]]"_s, u" [[p:abcd dialogue]]"_s, u"\r"_s, u"\U0001D4B3"_s,
        QString(QChar(0xD83D)), u"\u017FT."_s,
    };
    const QStringList whole = {u"!"_s, u"==="_s, u"Жанна"_s, u"123"_s, u"(x)"_s, u"(x"_s, u"INT. X"_s,
                               u"CUT TO:"_s, u"!CUT TO:"_s, u"> X"_s, u"@X"_s, u" "_s, u"..."_s};
    const K kinds[] = {K::SceneHeading, K::Action, K::Character, K::Dialogue, K::Parenthetical, K::Transition, K::Shot};

    // The seeds are fixed, so a failing script can be made again from its number.
    for (quint32 seed = 1; seed <= 400; ++seed) {
        codectest::Generator g(seed);
        // Ids already given out; a repeated one would be replaced on reading and break the
        // comparison.
        QSet<QString> used;
        QList<Paragraph> ps;
        const int n = 1 + g.below(7);
        for (int i = 0; i < n; ++i) {
            K kind = kinds[g.below(std::size(kinds))];
            QString t = g.chance(20) ? g.pick(whole) : g.text(pieces, 4);
            switch (kind) {
            case K::SceneHeading:
            case K::Character:
            case K::Transition:
            case K::Shot:
                // These kinds are written in capitals, so mara would come back as MARA and not
                // match.
                t = t.toUpper();
                break;
            case K::Parenthetical: {
                t = codectest::trimmedText(t);
                // Outer parentheses would be lost on the way through the file. Dropping the
                // opening one is enough: ((beat)) becomes (beat)), then beat)), and the loop
                // stops. The text shrinks with each pass, so the loop ends.
                while (t.startsWith(u'(') && t.endsWith(u')'))
                    t = codectest::trimmedText(t.mid(1));
                break;
            }
            default:
                break;
            }
            ps.append(para(g.id(used), kind, t));
            // A cue stands before its lines.
            if (kind == K::Character)
                ps.append(para(g.id(used), K::Dialogue, g.text(pieces, 3)));
        }
        const DocumentText d(ps);
        SCOPED_TRACE(seed);
        ASSERT_TRUE(sameDocument(FountainCodec::decode(FountainCodec::encode(d)), d))
            << FountainCodec::encode(d).toStdString();
    }
}

// The stored form is a fixed point and is what its file reads back as, so the
// second save of an unchanged script writes the same bytes as the first.
TEST(FountainCodec, StoredFormIsItsOwnStoredFormAndReadsBack)
{
    struct Case { K kind; QString text; QString stored; };
    // Parentheses come off while the first and the last form a pair. ( (beat) ) loses two pairs;
    // (beat) (pause) keeps its own, since the first one closes before the end; ((beat) (pause))
    // loses just the outer pair. A parenthetical is also trimmed, while the dialogue keeps its
    // outer spaces and has U+2028 turned into a space. Capitals can lengthen a text, as straße
    // becomes STRASSE.
    const Case cases[] = {
        {K::Parenthetical, u"( beat )"_s, u"beat"_s},
        {K::Parenthetical, u"((beat))"_s, u"beat"_s},
        {K::Parenthetical, u"( (beat) )"_s, u"beat"_s},
        {K::Parenthetical, u"(beat) (pause)"_s, u"(beat) (pause)"_s},
        {K::Parenthetical, u"((beat) (pause))"_s, u"(beat) (pause)"_s},
        {K::Parenthetical, u"("_s, u"("_s},
        {K::Parenthetical, u"()"_s, u""_s},
        {K::Parenthetical, u" "_s, u""_s},
        {K::Parenthetical, u"beat)"_s, u"beat)"_s},
        {K::Parenthetical, u" quietly\u2028 "_s, u"quietly"_s},
        {K::Character, u"mara (v.o.)"_s, u"MARA (V.O.)"_s},
        {K::Character, u"straße"_s, u"STRASSE"_s},
        {K::SceneHeading, u"int. house"_s, u"INT. HOUSE"_s},
        {K::Heading1, u"( Act one )"_s, u"( Act one )"_s},
        {K::Dialogue, u"(sighs)"_s, u"(sighs)"_s},
        {K::Dialogue, u" two\u2028lines "_s, u" two lines "_s},
    };
    // Checks one document and gives back the stored text of paragraph `at`.
    const auto holds = [](const DocumentText &d, int at) {
        // Three rules are checked: storing twice changes nothing, the file reads back as the
        // stored form, and the stored form writes the same file as the document it came from. The
        // index must lie within the stored paragraphs.
        const DocumentText stored = FountainCodec::storedForm(d);
        EXPECT_TRUE(sameDocument(FountainCodec::storedForm(stored), stored)) << shape(stored).toStdString();
        const QString file = FountainCodec::encode(d);
        EXPECT_TRUE(sameDocument(FountainCodec::decode(file), stored)) << file.toStdString();
        EXPECT_EQ(FountainCodec::encode(stored), file);
        return stored.paragraphs()[at].plainText();
    };
    const auto check = [&](K kind, const QString &text) {
        const Paragraph p = para(u"bbbb"_s, kind, text);
        const Paragraph cue = para(u"aaaa"_s, K::Character, u"MARA"_s);
        const Paragraph line = para(u"cccc"_s, K::Dialogue, u"Hello."_s);
        // A cue needs a line below it, or it would read back as an action.
        if (kind == K::Character)
            return holds(DocumentText({p, line}), 0);
        if (kind != K::Parenthetical && kind != K::Dialogue)
            return holds(DocumentText({p}), 0);
        // Outside a cue block the kind travels in the note.
        const QString alone = holds(DocumentText({p}), 0);
        // Inside a cue block, as paragraph 1 between cue and line, the text must be stored just as
        // it was on its own.
        EXPECT_EQ(holds(DocumentText({cue, p, line}), 1), alone);
        return alone;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(check(c.kind, c.text), c.stored);
    }
    // Every parenthetical of up to five of these characters.
    const QString alphabet = u"( )a"_s;
    // The texts grow by one character at a time from the empty one: 4, 16, 64, 256 and 1024 of
    // them, 1364 in all. The empty text is the starting point and is not checked in this loop.
    QStringList texts = {QString()};
    for (int length = 1; length <= 5; ++length) {
        QStringList longer;
        for (const QString &t : std::as_const(texts)) {
            for (QChar c : alphabet)
                longer.append(t + c);
        }
        for (const QString &t : std::as_const(longer)) {
            SCOPED_TRACE(t.toStdString());
            // No expected text is given; the rules in holds and the agreement between the two
            // placements are the test.
            check(K::Parenthetical, t);
        }
        texts = longer;
    }
}

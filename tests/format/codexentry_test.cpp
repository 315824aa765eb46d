/*
 * Checks how a codex entry turns into text with a front matter header and a body, and back again.
 * Entries built in code go through encode and decode as a pair; headers written by hand go through
 * decode alone, some read leniently and some refused. The last test stands apart and checks which
 * palette colour comes next for a character.
 */
#include "format/codexentry.h"

#include "common/errors.h"
#include "codectesting.h"
#include "printers.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi::format;

namespace {

CodexEntry mara()
{
    // The comma inside the alias A, B makes the entry depend on quoting: unquoted, that alias
    // would read back as two.
    CodexEntry e;
    e.id = u"4f2a9c1e"_s;
    e.name = u"Mara \"Red\" Quinn"_s;
    e.aliases = {u"Red"_s, u"M.Q."_s, u"A, B"_s};
    e.color = 0xff2b4c7e;
    e.body = DocumentText({Paragraph(u"0f9e8d"_s, {Run(u"She keeps a "_s), Run(u"red"_s, true), Run(u" scarf."_s)})});
    return e;
}

QString header(const QString &lines)
{
    // The lines passed in must end with a line feed of their own, or the closing marker would join
    // the last of them and leave the header open.
    return u"---\nid: e1\n"_s + lines + u"---\n"_s;
}

} // namespace

TEST(CodexEntry, WritesAndReadsTheWorkedExample)
{
    const QString file = QString::fromUtf8(tolvi::test::readFixture(u"format/codex-example.md"_s));
    EXPECT_EQ(mara().encode(), file);
    const CodexEntry back = CodexEntry::decode(file);
    EXPECT_EQ(back, mara());
    EXPECT_EQ(back.aliases, mara().aliases);
    EXPECT_EQ(back.color, 0xff2b4c7eu);
    EXPECT_TRUE(codectest::sameDocument(back.body, mara().body));
}

TEST(CodexEntry, WritesOptionalKeysOnlyWhenSet)
{
    CodexEntry e;
    e.id = u"e1"_s;
    e.kind = u"place"_s;
    e.name = u"Back\\slash"_s;
    EXPECT_EQ(e.encode(), u"---\nid: e1\nkind: place\nname: \"Back\\\\slash\"\naliases: []\nkeepOutOfAi: false\n---\n"_s);
    // The colour is given with alpha 00, written as the six digits #123456 and read back as
    // 0xff123456.
    const CodexEntry voiced = e.withVoice(u"v \"1\""_s).withVoiceEngine(u"qwen"_s).withColor(0x00123456);
    EXPECT_TRUE(voiced.encode().endsWith(u"color: \"#123456\"\nvoice: \"v \\\"1\\\"\"\nvoiceEngine: \"qwen\"\n---\n"_s));
    const CodexEntry back = CodexEntry::decode(voiced.encode());
    EXPECT_EQ(back, voiced);
    EXPECT_EQ(back.name, u"Back\\slash"_s);
    EXPECT_EQ(back.voice, u"v \"1\""_s);
    EXPECT_EQ(back.color, 0xff123456u);
    EXPECT_EQ(back.withVoice(std::nullopt).voice, std::nullopt);

    // A lone surrogate in a value must not stop the reading of the others.
    CodexEntry odd = e;
    odd.aliases = {QString(QChar(0xD800)) + u", x"_s, u"y"_s};
    EXPECT_EQ(CodexEntry::decode(odd.encode()).aliases, odd.aliases);
}

TEST(CodexEntry, ReadsFrontMatterWrittenByOtherTools)
{
    // What the reader lets pass: the blank alias between two commas is dropped, True with a
    // capital does not count as true, the first two of eight colour digits give way to ff, lines
    // without a key are skipped, and the later of two names wins, its carriage return removed. The
    // missing kind becomes character.
    const CodexEntry e = CodexEntry::decode(header(
        u"aliases: [Bobby, \"Rob \\\"R\\\"\", , \"a\\\\b\"]\nkeepOutOfAi: True\ncolor: \"#802b4c7e\"\n"
        "no colon here\n:leading colon\nname: first\nname: \"second\"\r\n"_s) + u"Body text.\n"_s);
    EXPECT_EQ(e.kind, u"character"_s);
    EXPECT_EQ(e.aliases, (QStringList{u"Bobby"_s, u"Rob \"R\""_s, u"a\\b"_s}));
    EXPECT_FALSE(e.keepOutOfAi);
    EXPECT_EQ(e.color, 0xff2b4c7eu);
    EXPECT_EQ(e.name, u"second"_s);
    ASSERT_EQ(e.body.paragraphs().size(), 1);
    EXPECT_EQ(e.body.paragraphs()[0].plainText(), u"Body text."_s);

    // The first later line that begins with "---" ends the header.
    const CodexEntry early = CodexEntry::decode(u"---\nid: x\n----more\nname: late\n"_s);
    // Three dashes are taken from ----more, so -more opens the body, and the next line joins its
    // paragraph with a space instead of setting the name.
    EXPECT_EQ(early.name, QString());
    EXPECT_EQ(early.body.paragraphs()[0].plainText(), u"-more name: late"_s);
}

TEST(CodexEntry, RefusesFilesNamingTheFileAndLine)
{
    struct Case { const char *name; QString text; int line; const char *reason; };
    const Case cases[] = {
        {"no front matter", u"Just a note.\n"_s, 1, "Codex entry has no front matter"},
        {"header never closed", u"---\nid: x\nname: y\n"_s, 1, "Codex entry has no front matter"},
        {"empty header", u"---\n---\n"_s, 1, "Codex entry has no front matter"},
        {"no id", u"---\nname: \"x\"\n---\n"_s, 2, "id"},
        {"colour not hexadecimal", u"---\nid: x\nkind: place\ncolor: \"#12zz56\"\n---\n"_s, 4, "#12zz56"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            CodexEntry::decode(c.text, u"codex/x.md"_s);
            ADD_FAILURE() << "decode succeeded";
        } catch (const tolvi::ParseError &e) {
            EXPECT_EQ(e.file(), u"codex/x.md"_s);
            EXPECT_EQ(e.line(), c.line);
            EXPECT_TRUE(e.reason().contains(QString::fromUtf8(c.reason))) << e.what();
        }
    }
}

TEST(CodexEntry, EqualityFollowsTheFileText)
{
    const CodexEntry a = mara();
    EXPECT_NE(a.withBody(DocumentText()), a);
    CodexEntry otherId = a;
    otherId.body = DocumentText({Paragraph(u"0f9e8e"_s, a.body.paragraphs()[0].runs())});
    EXPECT_NE(otherId, a);
    CodexEntry empty = a.withBody(DocumentText());
    EXPECT_TRUE(empty.encode().endsWith(u"color: \"#2b4c7e\"\n---\n"_s));
    EXPECT_EQ(CodexEntry::decode(empty.encode()), empty);
}

TEST(CodexEntry, NextCharacterColourTakesTheLeastUsed)
{
    QList<std::optional<quint32>> all;
    for (quint32 c : characterPalette)
        all.append(c);
    struct Case { const char *name; QList<std::optional<quint32>> given; quint32 next; };
    // Ties go to the colour that stands first in the palette. With the whole palette used once and
    // 0xffa33b2b a second time, the first colour counts 2 and the rest 1, so the second colour is
    // next. Colours outside the palette and absent ones count for nothing.
    const Case cases[] = {
        {"none", {}, 0xffa33b2b},
        {"first taken", {0xffa33b2b}, 0xff2b4c7e},
        {"all once plus the first", all + QList<std::optional<quint32>>{0xffa33b2b}, 0xff2b4c7e},
        {"outside the palette and absent", {0xff000000, std::nullopt}, 0xffa33b2b},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nextCharacterColor(c.given), c.next);
    }
}

// Paragraph addresses: parsing, hashing and what an address resolves to
// after the document changed.

#include "data/printers.h"

#include "ai/paraid.h"
#include "ai/proposalmapper.h"
#include "format/documenttext.h"

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::ai;
using namespace Qt::StringLiterals;

namespace {

// Each pair is a paragraph's id and its text, which becomes a single run.
format::DocumentText doc(const QList<std::pair<QString, QString>> &paragraphs)
{
    QList<format::Paragraph> list;
    for (const auto &[id, text] : paragraphs)
        list.append(format::Paragraph(id, {format::Run(text)}));
    return format::DocumentText(list);
}

// Reduces the paragraph found to its id. Texts repeat in some of the documents, so a text would
// not show which paragraph was chosen.
std::optional<QString> resolvedId(const format::DocumentText &d, const QString &address)
{
    const std::optional<format::Paragraph> p = ProposalMapper::resolve(d, address);
    return p ? std::optional<QString>(p->id()) : std::nullopt;
}

} // namespace

TEST(ParaId, ParseTable)
{
    struct Case
    {
        QString text;
        std::optional<ParaId> expected;
    };
    // Accepted are an optional small p, ASCII digits and, if a # follows, exactly six hex digits;
    // a bare # is refused. Blanks around the whole are ignored and the hash is put in lower case.
    // The index must fit an int, so 2147483647 passes and 2147483648 does not.
    const Case cases[] = {
        {u"p3#1A47E9"_s, ParaId{3, u"1a47e9"_s}},
        {u" 3 "_s, ParaId{3, QString()}},
        {u"\tp12\n"_s, ParaId{12, QString()}},
        {u"0#abcdef"_s, ParaId{0, u"abcdef"_s}},
        {u"p3#1a47"_s, std::nullopt},
        {u"p3#1a47e9f"_s, std::nullopt},
        {u"q3"_s, std::nullopt},
        {u"p-1"_s, std::nullopt},
        {u"p3#zzzzzz"_s, std::nullopt},
        {u"P3"_s, std::nullopt},
        {u"p"_s, std::nullopt},
        {QString(), std::nullopt},
        {u"p3#"_s, std::nullopt},
        {u"p\u0663"_s, std::nullopt}, // only ASCII digits
        {u"p2147483647"_s, ParaId{2147483647, QString()}},
        {u"p2147483648"_s, std::nullopt},
        {u"p123456789012345678901234567890"_s, std::nullopt},
        {u"p3\xD800"_s, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ParaId::tryParse(c.text), c.expected);
    }
}

TEST(ParaId, HashAndWrittenForm)
{
    // Literal hashes, because the round trip further down would still pass if the algorithm
    // changed.
    EXPECT_EQ(paragraphHash(u"abc"), u"1a47e9"_s);
    EXPECT_EQ(paragraphHash(u""), u"811c9d"_s);
    EXPECT_EQ(formatParaId(12, u"abc"), u"p12#1a47e9"_s);
    EXPECT_EQ((ParaId{4, QString()}).toString(), u"p4"_s);
    // Without a hash there is nothing to compare, so each text matches.
    EXPECT_TRUE((ParaId{4, QString()}).matches(u"anything"));
    EXPECT_TRUE(ParaId::of(0, u"abc").matches(u"abc"));
    EXPECT_FALSE(ParaId::of(0, u"abc").matches(u"abd"));
    EXPECT_EQ(ParaId::tryParse(formatParaId(7, u"Some text.")), ParaId::of(7, u"Some text."));
    // The empty paragraph stays in the list. Dropping it would shift the index of those after it.
    EXPECT_EQ(aiParagraphs(doc({{u"aaaa"_s, u"A"_s}, {u"bbbb"_s, QString()}})), (QStringList{u"A"_s, QString()}));
}

TEST(ParaId, ResolveAfterTheDocumentChanged)
{
    const QString b = formatParaId(1, u"Bee.");
    const format::DocumentText original = doc({{u"aaaa"_s, u"Ay."_s}, {u"bbbb"_s, u"Bee."_s}, {u"cccc"_s, u"Sea."_s}});
    const format::DocumentText moved = doc({{u"zzzz"_s, u"New."_s}, {u"aaaa"_s, u"Ay."_s}, {u"bbbb"_s, u"Bee."_s}, {u"cccc"_s, u"Sea."_s}});
    const format::DocumentText edited = doc({{u"aaaa"_s, u"Ay."_s}, {u"bbbb"_s, u"Bee!"_s}, {u"cccc"_s, u"Sea."_s}});
    const format::DocumentText twice = doc({{u"aaaa"_s, u"Bee."_s}, {u"xxxx"_s, u"Other."_s}, {u"bbbb"_s, u"Bee."_s}});
    struct Case
    {
        const char *name;
        // A reference saves copying the documents. The temporary in the last row is bound inside
        // the braces and so lives as long as the table.
        const format::DocumentText &document;
        QString address;
        std::optional<QString> expected;
    };
    // The paragraph at the index wins if its hash fits, even when an earlier one has the same
    // text. Otherwise the first with that hash is taken: in "twice", index 1 is "Other.", so
    // "Bee." is found at aaaa. An index of 99 is therefore no obstacle when a hash is given.
    // Without one only the index counts, and it must be in range.
    const Case cases[] = {
        {"in place", original, b, u"bbbb"_s},
        {"moved down by one", moved, b, u"bbbb"_s},
        {"edited", edited, b, std::nullopt},
        {"moved: the first with that hash", twice, formatParaId(2, u"Other."), u"xxxx"_s},
        {"at its index even when repeated earlier", twice, formatParaId(2, u"Bee."), u"bbbb"_s},
        {"repeated, index elsewhere", twice, formatParaId(1, u"Bee."), u"aaaa"_s},
        {"no hash, in range", edited, u"p1"_s, u"bbbb"_s},
        {"no hash, out of range", edited, u"p3"_s, std::nullopt},
        {"hash, out of range", original, formatParaId(99, u"Sea."), u"cccc"_s},
        {"does not parse", original, u"p-1"_s, std::nullopt},
        {"30 digits", original, u"p123456789012345678901234567890"_s, std::nullopt},
        {"empty document", format::DocumentText(), u"p0"_s, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolvedId(c.document, c.address), c.expected);
    }
}

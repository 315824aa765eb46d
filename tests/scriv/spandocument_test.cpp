/*
 * Checks the XML reader that keeps the position of each node in the source text. A test parses a
 * short string and compares names, decoded text and the start and stop offsets, which count UTF-16
 * units from the start of the input. Failing inputs go through failureOf, which turns the
 * exception into a value, so that message and offset can be compared in a table. The last tests
 * cover the depth limit, entity declarations and names outside ASCII.
 */
#include "scriv/spandocument.h"

#include <QElapsedTimer>

#include "scrivtest.h"

#include <gtest/gtest.h>

using namespace tolvi::scriv;
using namespace Qt::StringLiterals;

namespace {

std::string str(const QString &s) { return s.toStdString(); }

// The failure of parsing `text`, or a test failure when it parses.
std::optional<SpanXmlException> failureOf(const QString &text)
{
    // The parsed document is dropped at once; whether parse throws is what matters here.
    try {
        SpanDocument::parse(text);
    } catch (const SpanXmlException &e) {
        return e;
    }
    return std::nullopt;
}

TEST(SpanDocument, EmptyElementSpansItsTag)
{
    const SpanDocument d = SpanDocument::parse(u"<a/>");
    EXPECT_EQ(str(d.root().name()), "a");
    EXPECT_TRUE(d.root().children().empty());
    EXPECT_EQ(d.root().start(), 0);
    // The stop offset is exclusive, so for a root that starts at 0 it equals the length of the
    // tag.
    EXPECT_EQ(d.root().stop(), 4);
}

TEST(SpanDocument, AcceptsWhatStandsAroundTheRootWithoutKeepingIt)
{
    // The internal subset holds a closing bracket inside a comment and another inside a quoted
    // value. Neither may end the document type declaration, or the rest of it would be read as
    // text before the root.
    const QString text = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- before -->\n<?pi data?>\n"
                         "<!DOCTYPE r [<!ENTITY e \"x\"> <!-- ] > --> <!ATTLIST r a CDATA \"]>\">]>\n"
                         "<r>&e;</r>\n<!-- after -->\n  "_s;
    const SpanDocument d = SpanDocument::parse(text);
    EXPECT_EQ(str(d.root().name()), "r");
    // Offsets count from the start of the input, so everything before the root is included.
    EXPECT_EQ(d.root().start(), text.indexOf(u"<r>"));
    EXPECT_EQ(d.root().children().size(), 1u);
    // A declared entity is never expanded: the reference stays as written.
    EXPECT_EQ(str(d.root().text()), "&e;");
}

TEST(SpanDocument, DecodesPredefinedEntitiesAndCharacterReferencesOnly)
{
    struct Case { const char *name; QString in; QString text; };
    // A reference that cannot be resolved stays as written and is no error: an unknown name, a
    // missing semicolon, zero, a surrogate or a number above 10FFFF. The one with twenty digits
    // must not wrap round into a valid character. Line ends are kept too, where XML would normally
    // turn CR LF into LF. An escaped CDATA end may appear in text, while the raw form is a syntax
    // error in the table further down.
    const Case cases[] = {
        {"predefined and numeric", u"<a>&lt;&#65;&#x42;&foo;</a>"_s, u"<AB&foo;"_s},
        {"all five", u"<a>&amp;&apos;&gt;&lt;&quot;</a>"_s, u"&'><\""_s},
        {"upper-case X", u"<a>&#X43;</a>"_s, u"C"_s},
        {"astral", u"<a>&#x1F600;&#128512;</a>"_s, u"\U0001F600\U0001F600"_s},
        {"largest", u"<a>&#x10FFFF;</a>"_s, u"\U0010FFFF"_s},
        {"out of range", u"<a>&#x110000;&#99999999999999999999;</a>"_s, u"&#x110000;&#99999999999999999999;"_s},
        {"zero and surrogate", u"<a>&#0;&#xD800;</a>"_s, u"&#0;&#xD800;"_s},
        {"no semicolon", u"<a>&amp &#65 & x</a>"_s, u"&amp &#65 & x"_s},
        {"no digits", u"<a>&#; &#x;</a>"_s, u"&#; &#x;"_s},
        {"stray ampersand before a reference", u"<a>&&lt;</a>"_s, u"&<"_s},
        {"CR, CR LF and tabs kept", u"<a>x\r\ny\rz\t</a>"_s, u"x\r\ny\rz\t"_s},
        {"CDATA undecoded", u"<a><![CDATA[<b>&amp;]]></a>"_s, u"<b>&amp;"_s},
        {"greater-than alone", u"<a>]]&gt; ] ]] ></a>"_s, u"]]> ] ]] >"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SpanDocument d = SpanDocument::parse(c.in);
        EXPECT_EQ(str(d.root().text()), str(c.text));
    }
}

TEST(SpanDocument, CDataIsOneTextOfItsEightCharacters)
{
    const SpanDocument d = SpanDocument::parse(u"<a><![CDATA[<b>&amp;]]></a>");
    ASSERT_EQ(d.root().children().size(), 1u);
    const SpanText *t = d.root().children()[0]->asText();
    ASSERT_TRUE(t);
    // The content is a tag of 3 characters and a reference of 5. The reference is not decoded
    // inside CDATA, or there would be 4 characters.
    EXPECT_EQ(t->text().size(), 8);
    EXPECT_EQ(t->start(), 3);
    // The span covers the delimiters as well: 3 + 9 for the opening, 8 of content and 3 for the
    // end make 23.
    EXPECT_EQ(t->stop(), 23);
}

TEST(SpanDocument, ChildrenKeepTheirSpansAroundAComment)
{
    const SpanDocument d = SpanDocument::parse(u"<a>x<!--c-->y</a>");
    const auto &kids = d.root().children();
    ASSERT_EQ(kids.size(), 3u);
    struct Span { SpanNode::Kind kind; int start; int stop; };
    // The spans meet without a gap, each one starting where the last stopped. The comment takes 8
    // characters, 4 to 12, and stays as an Opaque child, so it splits the text into two nodes.
    const Span want[] = {{SpanNode::Kind::Text, 3, 4}, {SpanNode::Kind::Opaque, 4, 12}, {SpanNode::Kind::Text, 12, 13}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kids[i]->kind(), want[i].kind);
        EXPECT_EQ(kids[i]->start(), want[i].start);
        EXPECT_EQ(kids[i]->stop(), want[i].stop);
    }
    EXPECT_EQ(str(d.root().text()), "xy");
    EXPECT_EQ(d.root().stop(), 17);
}

TEST(SpanDocument, AttributesKeepOrderRepeatsAndWhiteSpace)
{
    // Single quotes and white space around the equals sign are accepted. Values decode references
    // as text does and keep tabs and line breaks as they are.
    const SpanDocument d = SpanDocument::parse(u"<a k=\"1\" j = 'x&amp;&q;\t\r\ny' k=\"2\"/>");
    const QList<SpanAttribute> want = {{u"k"_s, u"1"_s}, {u"j"_s, u"x&&q;\t\r\ny"_s}, {u"k"_s, u"2"_s}};
    EXPECT_EQ(d.root().attributes(), want);
    // A repeated attribute is not an error here: both stay in the list and the lookup returns the
    // first.
    EXPECT_EQ(d.root().attr(u"k"), u"1"_s);
    EXPECT_EQ(d.root().attr(u"missing"), std::nullopt);
}

TEST(SpanDocument, ElementQueries)
{
    const SpanDocument d = SpanDocument::parse(u"<r>t<x:a>1<b>2</b></x:a><c/><a>3</a><!--k--><c>4</c></r>");
    const SpanElement &r = d.root();
    EXPECT_EQ(r.elements().size(), 4);
    // The prefix is part of the name, so a lookup of a skips x:a and finds the later element. Case
    // matters too, which is why A finds nothing.
    ASSERT_TRUE(r.child(u"x:a"));
    EXPECT_EQ(str(r.child(u"x:a")->text()), "12");
    EXPECT_EQ(r.child(u"A"), nullptr);
    // An empty element gives an empty string and a missing one gives no value. Of the two c
    // elements the first one answers.
    EXPECT_EQ(r.childText(u"c"), u""_s);
    EXPECT_EQ(r.childText(u"d"), std::nullopt);
    EXPECT_EQ(str(r.child(u"a")->text()), "3");
    EXPECT_EQ(r.childrenNamed(u"c").size(), 2);
    EXPECT_EQ(r.childrenNamed(u"b").size(), 0); // grandchildren are not searched
    // Text is gathered from all descendants in document order, so the 2 inside the nested b is
    // included.
    EXPECT_EQ(str(r.text()), "t1234");
    // The text before it is 4 characters long and x:a takes 20, so this tag runs from 24 to 28.
    EXPECT_EQ(str(r.child(u"c")->toString()), "SpanElement(<c> 24..28)");
}

// Every syntax error, with its message and its exact offset.
TEST(SpanDocument, SyntaxErrorsNameTheirPlace)
{
    struct Case { const char *name; QString in; QString message; std::optional<int> offset; };
    // An unclosed construct is reported where it begins, and a missing closing tag at the end of
    // the input. Other errors point at the place that broke the rule: the double hyphen in a
    // comment is at 3 + 7 = 10. Text outside the root is reported from the start of its run, so
    // the reference after a space gives 4 and not 5. An empty input has no place to name, hence
    // the optional offset.
    const Case cases[] = {
        {"second root", u"<a/><b/>"_s, u"More than one root element"_s, 4},
        {"text before root", u"x<a/>"_s, u"Text outside the root element"_s, 0},
        {"text after root", u"<a/>x"_s, u"Text outside the root element"_s, 4},
        {"reference outside root", u"<a/> &#32;"_s, u"Text outside the root element"_s, 4},
        {"empty", u""_s, u"No root element"_s, std::nullopt},
        {"only comments", u" <!-- c --> \n"_s, u"No root element"_s, std::nullopt},
        {"mismatch", u"<a></b>"_s, u"Expected </a>, but found </b>"_s, 3},
        {"missing close", u"<a>"_s, u"Missing closing tag </a>"_s, 3},
        {"missing inner close", u"<a><b>x</a>"_s, u"Expected </b>, but found </a>"_s, 7},
        {"unexpected close", u"</a>"_s, u"Unexpected closing tag </a>"_s, 0},
        {"control character", u"<a>x\u0001</a>"_s, u"The character U+0001 is not allowed in XML"_s, 4},
        {"lone surrogate", u"<a>"_s + QChar(0xD800) + u"</a>"_s, u"The character U+D800 is not allowed in XML"_s, 3},
        {"U+FFFE", u"<a>"_s + QChar(0xFFFE) + u"</a>"_s, u"The character U+FFFE is not allowed in XML"_s, 3},
        {"bad element name", u"<a>< b/></a>"_s, u"Expected an element name after \u201C<\u201D"_s, 4},
        {"digit element name", u"<1a/>"_s, u"Expected an element name after \u201C<\u201D"_s, 1},
        {"bad end tag name", u"<a></ a>"_s, u"Expected an element name after \u201C<\u201D"_s, 5},
        {"bad attribute name", u"<a -b=\"1\"/>"_s, u"Expected an attribute name in the start tag <a"_s, 3},
        {"no space between attributes", u"<a b=\"1\"c=\"2\"/>"_s, u"Expected white space, \u201C>\u201D or \u201C/>\u201D in the start tag <a"_s, 8},
        {"slash not before >", u"<a / >"_s, u"Expected white space, \u201C>\u201D or \u201C/>\u201D in the start tag <a"_s, 3},
        {"unclosed start tag", u"<a b=\"1\""_s, u"The start tag <a is not closed"_s, 0},
        {"unclosed empty tag", u"<r><a /"_s, u"The start tag <a is not closed"_s, 3},
        {"attribute without value", u"<a b>"_s, u"The attribute b has no quoted value"_s, 3},
        {"unquoted value", u"<a b=1>"_s, u"The attribute b has no quoted value"_s, 3},
        {"less-than in value", u"<a b=\"x<y\"/>"_s, u"\u201C<\u201D inside the value of the attribute b"_s, 7},
        {"unclosed value", u"<a b='x/>"_s, u"The value of the attribute b is not closed"_s, 5},
        {"unclosed end tag", u"<a></a"_s, u"The end tag </a is not closed"_s, 3},
        {"end tag with junk", u"<a></a b>"_s, u"The end tag </a is not closed"_s, 3},
        {"unterminated comment", u"<a><!-- x</a>"_s, u"A comment is not closed"_s, 3},
        {"double hyphen", u"<a><!-- x -- y --></a>"_s, u"\u201C--\u201D inside a comment"_s, 10},
        {"hyphen before close", u"<a><!-- x ---></a>"_s, u"\u201C--\u201D inside a comment"_s, 10},
        {"unterminated CDATA", u"<a><![CDATA[x]]</a>"_s, u"A CDATA section is not closed"_s, 3},
        {"CDATA end in text", u"<a>x]]>y</a>"_s, u"\u201C]]>\u201D in text"_s, 4},
        {"PI without target", u"<a><? x?></a>"_s, u"Expected a name after \u201C<?\u201D"_s, 5},
        {"PI target glued", u"<a><?x!?></a>"_s, u"Expected a name after \u201C<?\u201D"_s, 5},
        {"unterminated PI", u"<a><?x y</a>"_s, u"A processing instruction is not closed"_s, 3},
        {"late declaration", u"<a/><?xml version=\"1.0\"?>"_s, u"A processing instruction named xml other than the XML declaration at the start"_s, 4},
        {"upper-case declaration", u"<?XML version=\"1.0\"?><a/>"_s, u"A processing instruction named xml other than the XML declaration at the start"_s, 0},
        {"declaration without version", u"<?xml encoding=\"UTF-8\"?><a/>"_s, u"The XML declaration is malformed"_s, 0},
        {"declaration with junk", u"<?xml version=\"1.0\" foo=\"x\"?><a/>"_s, u"The XML declaration is malformed"_s, 0},
        {"unterminated doctype", u"<!DOCTYPE a [ <!ENTITY x \"y\"> <a/>"_s, u"The document type declaration is not closed"_s, 0},
        {"doctype without name", u"<!DOCTYPE><a/>"_s, u"The document type declaration is not closed"_s, 0},
        {"doctype after root", u"<a/><!DOCTYPE a>"_s, u"A document type declaration after the first element or a second one"_s, 4},
        {"second doctype", u"<!DOCTYPE a><!DOCTYPE a><a/>"_s, u"A document type declaration after the first element or a second one"_s, 12},
        {"bad markup", u"<a><!ELEMENT a></a>"_s, u"\u201C<!\u201D begins no comment, CDATA section or document type declaration"_s, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SpanXmlException> e = failureOf(c.in);
        // The checks below dereference the result, so an input that parses has to end the test
        // here.
        ASSERT_TRUE(e);
        EXPECT_EQ(str(e->message()), str(c.message));
        EXPECT_EQ(e->offset(), c.offset);
    }
    // Ties this test to the size of the message table: with an entry added or removed there, this
    // file does not compile until the number is changed.
    static_assert(std::size(spanSyntaxErrors) == 27);
}

TEST(SpanDocument, ExceptionTextFormNamesTheOffsetOnlyWhenThereIsOne)
{
    EXPECT_EQ(str(failureOf(u"<a/><b/>"_s)->toString()), "SpanXmlException: More than one root element at 4");
    EXPECT_EQ(str(failureOf(u""_s)->toString()), "SpanXmlException: No root element");
    // The exception is a temporary that lives until the end of the statement, long enough for the
    // comparison to read its text.
    EXPECT_STREQ(failureOf(u"<a/><b/>"_s)->what(), "SpanXmlException: More than one root element at 4");
}

// Each opening tag has 3 characters, so the element at level n starts at 3 * (n - 1). The tests
// below take their offsets from that.
QString nested(int depth)
{
    QString s;
    for (int i = 0; i < depth; ++i)
        s += u"<e>";
    for (int i = 0; i < depth; ++i)
        s += u"</e>";
    return s;
}

TEST(SpanDocument, NestsAThousandLevelsAndRefusesOneMore)
{
    const SpanDocument d = SpanDocument::parse(nested(spanMaxDepth));
    EXPECT_EQ(d.root().text(), u""_s);
    const std::optional<SpanXmlException> e = failureOf(nested(spanMaxDepth + 1));
    ASSERT_TRUE(e);
    EXPECT_EQ(str(e->message()), "Elements are nested more than 1000 levels deep");
    // The limit is 1000, so the first element beyond it is number 1001 and starts at 3000.
    EXPECT_EQ(e->offset(), 3 * spanMaxDepth);
    // An empty-element tag past the limit counts as well.
    QString deepEmpty = nested(spanMaxDepth);
    // Position 3000 lies inside the innermost element, which puts the inserted tag at level 1001.
    deepEmpty.insert(3 * spanMaxDepth, u"<x/>");
    EXPECT_EQ(failureOf(deepEmpty)->offset(), 3 * spanMaxDepth);
    // Far deeper input fails as fast, without running out of stack.
    EXPECT_EQ(failureOf(u"<e>"_s.repeated(1'000'000))->offset(), 3 * spanMaxDepth);
}

TEST(SpanDocument, InternalSubsetEntityBombStaysLiteral)
{
    // Each level refers ten times to the one before, so l9 would expand to a billion copies of l0,
    // or three billion characters. The reference is tried in an attribute and in text, since both
    // decode references.
    QString dtd = u"<!DOCTYPE r [\n<!ENTITY l0 \"lol\">\n"_s;
    for (int i = 1; i < 10; ++i)
        dtd += u"<!ENTITY l%1 \"%2\">\n"_s.arg(i).arg(u"&l%1;"_s.arg(i - 1).repeated(10));
    dtd += u"]>\n<r a=\"&l9;\">&l9;</r>"_s;
    QElapsedTimer t;
    t.start();
    const SpanDocument d = SpanDocument::parse(dtd);
    EXPECT_LT(t.elapsed(), 500);
    EXPECT_EQ(str(d.root().text()), "&l9;");
    EXPECT_EQ(d.root().attr(u"a"), u"&l9;"_s);
}

TEST(SpanDocument, NamesBeyondAscii)
{
    // U+10000 takes two UTF-16 units, a surrogate pair that the name reader must treat as one
    // letter. The middle dot, hyphen, dot and digit are allowed after the first character of a
    // name; a digit in first place is refused in the error table.
    const SpanDocument d = SpanDocument::parse(u"<\u00E9l\u00E8ve \U00010000n=\"1\"><x\u00B7-.9/></\u00E9l\u00E8ve>");
    EXPECT_EQ(d.root().name(), u"\u00E9l\u00E8ve"_s);
    EXPECT_EQ(d.root().attr(u"\U00010000n"), u"1"_s);
    EXPECT_TRUE(d.root().child(u"x\u00B7-.9"));
}

} // namespace

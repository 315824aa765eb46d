/*
 * Checks that RTF bytes become paragraphs of text with atoms for fields, pictures and Scrivener
 * markup, and that what can't be handled is refused for the whole document or for one paragraph.
 * Most tests run a table of small sources through RtfDocument::parse and compare text, atoms,
 * refusals or byte offsets. The later ones also use parseEach, which hands paragraphs to a
 * callback during the read, and require the same paragraphs as from a whole parse. The last test
 * turns to character styles.
 */
#include "scriv/rtfdocument.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace tolvi::scriv;
using namespace Qt::StringLiterals;

// GoogleTest finds PrintTo through the namespace of its argument, so the overload has to sit where
// QString lives, which is a namespace of its own in some Qt builds.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// The names are picked by the enum's numeric value with no range check, so they must keep the
// order of RefusalCode, and a new code needs a name here too.
const char *codeName(RefusalCode c)
{
    static const char *names[] = {"notRtf", "unbalancedBraces", "documentRefused", "crossesGroups",
                                  "placeholderCharacters", "table", "binaryInBody", "unsupportedCodePage"};
    return names[int(c)];
}

// Paragraph texts (atoms as placeholders) joined by " / ", then the document refusal.
QString summary(const RtfDocument &doc)
{
    QStringList paras;
    for (const RtfParagraph &p : doc.paragraphs())
        paras << p.text;
    // A lone empty paragraph gives an empty string, so a refused empty file shows up as just the
    // refusal with its leading space.
    QString s = paras.join(u" / ");
    if (doc.refusal())
        s += QStringLiteral(" !") + QLatin1String(codeName(doc.refusal()->code)) + u' ' + doc.refusal()->message;
    return s;
}

TEST(RtfDocument, DecodesBodyText)
{
    struct Case { const char *name; QByteArray in; QString out; };
    // A Unicode escape is followed by as many fallback units as the last uc word says, one by
    // default, and a hex escape counts as one unit. With uc2, the escape for 233 swallows the hex
    // e9 and the x, leaving y. A closing brace ends the fallback early, so after uc3 both x and y
    // survive. Negative values wrap by 65536: -4064 becomes 61472, which is U+F020. Byte e9
    // depends on the page: é in 1252, È in Mac, and a font's charset 77 selects Mac even inside a
    // 1252 file.
    const Case cases[] = {
        {"empty document", "{\\rtf1\\ansi}", ""},
        {"two paragraphs", "{\\rtf1 a\\par b}", "a / b"},
        {"header words and tables are skipped",
         "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n{\\fonttbl\\f0\\fswiss Helvetica;}\n{\\colortbl;\\red0\\green0\\blue0;}\n\\f0\\fs24 Hi}",
         "Hi"},
        {"unicode with one fallback byte", "{\\rtf1 \\u8212?x}", "\u2014x"},
        {"uc0 keeps the next byte", "{\\rtf1\\uc0 \\u8212 x}", "\u2014x"},
        {"uc2 drops a hex escape and a byte", "{\\rtf1\\uc2 \\u233\\'e9xy}", "\u00E9y"},
        {"negative unicode", "{\\rtf1 \\u-4064?}", "\uF020"},
        {"unicode pair", "{\\rtf1\\uc0 \\u55357\\u56832}", QString::fromUtf16(u"\U0001F600")},
        {"brace ends the fallback", "{\\rtf1\\uc3 {\\u233}xy}", "\u00E9xy"},
        {"cp1252 hex", "{\\rtf1\\ansi\\ansicpg1252 \\'e9\\'80\\'81}", "\u00E9\u20AC\u0081"},
        {"mac hex", "{\\rtf1\\mac \\'e9\\'8e}", "\u00C8\u00E9"},
        {"mac font charset in a 1252 file", "{\\rtf1\\ansi{\\fonttbl{\\f1\\fcharset77 Times;}}\\f1 \\'e9}", "\u00C8"},
        {"special words", "{\\rtf1 a\\tab b\\line c\\emdash\\lquote\\rdblquote\\~\\-\\_}", "a\tb\u2028c\u2014\u2018\u201D\u00A0\u00AD\u2011"},
        {"escaped braces", "{\\rtf1 \\{x\\}\\\\}", "{x}\\"},
        {"starred groups contribute nothing", "{\\rtf1 a{\\*\\generator Me;}{\\*\\unknown zz}b}", "ab"},
        {"formatting group is entered", "{\\rtf1 a{\\b bold}c}", "aboldc"},
        {"backslash newline breaks", "{\\rtf1 a\\\nb}", "a / b"},
        {"short hex has no effect", "{\\rtf1 a\\'4}", "a"},
        {"unknown words and a stray star", "{\\rtf1 a\\foo12 b\\*\\bar c}", "abc"},
        {"empty binary at the end", "{\\rtf1 a}\\bin4 ", "a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summary(RtfDocument::parse(c.in)), c.out);
    }
}

TEST(RtfDocument, RefusesWhatItCannotRead)
{
    struct Case { const char *name; QByteArray in; QString out; };
    // Text read before a refusal is kept, so the expected strings hold both. Under an unsupported
    // page the ASCII letters still decode and each other byte becomes U+FFFD, whether written raw
    // or as a hex escape. The message gives both the page and the font charset because either can
    // be the cause: charset 204 is refused although the page is 1252.
    const Case cases[] = {
        {"empty file", "", " !notRtf The file is not RTF."},
        {"line break first", "\n{\\rtf1 a}", " !notRtf The file is not RTF."},
        {"bom first", "\xEF\xBB\xBF{\\rtf1 a}", " !notRtf The file is not RTF."},
        {"other first word", "{\\html a}", " !notRtf The file is not RTF."},
        {"never closed", "{\\rtf1 text", "text !unbalancedBraces The document group is never closed."},
        {"rtf after close", "{\\rtf1 a}}", "a !unbalancedBraces There is RTF after the document closes."},
        {"text after close is fine", "{\\rtf1 a}\n\0junk", "a"},
        {"inner group never closed", "{\\rtf1 {\\b a}", "a !unbalancedBraces The document group is never closed."},
        {"body group without partner", "{\\rtf1 a{b", "ab !unbalancedBraces A group is never closed."},
        {"header group never closed", "{\\rtf1{\\fonttbl\\f0 x", " !unbalancedBraces A header group is never closed."},
        {"ends in the header", "{\\rtf1\\ansi", " !unbalancedBraces The document group is never closed."},
        {"unsupported page", "{\\rtf1\\ansi\\ansicpg1251 ab\\'e9c\xff}",
         "ab\uFFFDc\uFFFD !unsupportedCodePage Text uses code page 1251 or font charset none, which Tolvi cannot decode."},
        {"pc page", "{\\rtf1\\pc a\\'82}",
         "a\uFFFD !unsupportedCodePage Text uses code page 437 or font charset none, which Tolvi cannot decode."},
        {"unsupported font charset", "{\\rtf1\\ansi{\\fonttbl{\\f2\\fcharset204 Arial;}}\\f2 \\'e9}",
         "\uFFFD !unsupportedCodePage Text uses code page 1252 or font charset 204, which Tolvi cannot decode."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RtfDocument doc = RtfDocument::parse(c.in);
        EXPECT_EQ(summary(doc), c.out);
        // Even a refused or empty input has one paragraph, so callers may take the first without
        // checking.
        ASSERT_FALSE(doc.paragraphs().isEmpty());
        if (doc.refusal())
            for (const RtfParagraph &p : doc.paragraphs()) {
                // A document refusal is copied to each paragraph under its own code, with the
                // document's reason in the message, so code that looks at a single paragraph still
                // sees that it is read-only.
                ASSERT_TRUE(p.refusal);
                EXPECT_EQ(p.refusal->code, RefusalCode::DocumentRefused);
                EXPECT_EQ(p.refusal->message, QStringLiteral("The document is read-only: ") + doc.refusal()->message);
            }
    }
    const RtfDocument notRtf = RtfDocument::parse("abc");
    // Input that isn't RTF still gets a record, running to the last byte and with depth 0 because
    // no group was opened.
    ASSERT_EQ(notRtf.paras().size(), 1);
    EXPECT_EQ(notRtf.paras()[0].startDepth, 0);
    EXPECT_EQ(notRtf.paras()[0].endByte, 3);
}

// A file cut anywhere before its closing brace is refused, keeps a paragraph
// and never reads past its end.
TEST(RtfDocument, RefusesEveryTruncation)
{
    // The source packs in the constructs where a cut could do harm: a font table, hex and Unicode
    // escapes, a field, a note, and binary data whose two bytes are braces that must not count as
    // groups.
    const QByteArray full = "{\\rtf1\\ansi{\\fonttbl\\f0\\fcharset0 T;}\\f0 a\\'e9\\u8212?{\\b b\\par}"
                            "{\\field{\\*\\fldinst HYPERLINK \"scrivcmt://x\"}{\\fldrslt c}}"
                            "\\{\\\\Scrv_fn=n\\\\end_Scrv_fn\\}\\bin2 {}d}";
    // The uncut source has to pass first, or the refusals below would say nothing about the cut.
    // Its binary data refuses only the paragraph, not the document.
    ASSERT_FALSE(RtfDocument::parse(full).refusal());
    // The loop stops one byte short of the full size, so the closing brace is missing from each
    // prefix, beginning with the empty one.
    for (qsizetype cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        const RtfDocument doc = RtfDocument::parse(full.first(cut));
        ASSERT_TRUE(doc.refusal());
        EXPECT_TRUE(doc.refusal()->code == RefusalCode::NotRtf || doc.refusal()->code == RefusalCode::UnbalancedBraces);
        EXPECT_FALSE(doc.paragraphs().isEmpty());
        // End offsets count source bytes, so one beyond the cut would mean that an escape or
        // binary run was credited with bytes that aren't there.
        for (int end : doc.charEnd())
            EXPECT_LE(end, cut);
    }
}

TEST(RtfDocument, KeepsByteRangesOfParagraphsAndCharacters)
{
    // By offset, the header with its space fills bytes 0 to 6, a is byte 7, the par word with its
    // space fills 8 to 12, b is byte 13 and the closing brace byte 14.
    const QByteArray src = "{\\rtf1 a\\par b}";
    const RtfDocument doc = RtfDocument::parse(src);
    ASSERT_EQ(doc.paras().size(), 2);
    const RtfParaRecord &first = doc.paras()[0];
    const RtfParaRecord &second = doc.paras()[1];
    EXPECT_EQ(first.startByte, 7);
    EXPECT_EQ(first.breakByte, 8);
    // Ends are exclusive, and the space that delimits the par word belongs to the break, so the
    // first paragraph ends at 13, exactly where the second starts.
    EXPECT_EQ(first.endByte, 13);
    EXPECT_EQ(second.startByte, 13);
    EXPECT_EQ(second.endByte, 14);
    // The last paragraph is ended by the closing brace and not by a break, so it has no break
    // offset.
    EXPECT_FALSE(second.breakByte);
    EXPECT_EQ(first.startDepth, 1);
    EXPECT_EQ(second.startDepth, 1);
    // A break leaves no character in the text; only the paragraph records show where one was.
    EXPECT_EQ(doc.chars(), u"ab");

    // A Unicode escape covers its fallback byte.
    const RtfDocument u = RtfDocument::parse("{\\rtf1 \\u8212?x}");
    // The escape starts at byte 7 and takes seven bytes with its question mark, so its one
    // character ends at 14 and x starts there. Replacing that range removes the fallback along
    // with the escape.
    ASSERT_EQ(u.chars().size(), 2);
    EXPECT_EQ(u.charStart()[0], 7);
    EXPECT_EQ(u.charEnd()[0], 14);
    EXPECT_EQ(u.charStart()[1], 14);
}

TEST(RtfDocument, ReadsFieldsAndObjects)
{
    const QByteArray comment = "{\\rtf1 see {\\field{\\*\\fldinst{HYPERLINK \"scrivcmt://ab12\"}}{\\fldrslt note me}} end}";
    const RtfDocument doc = RtfDocument::parse(comment);
    ASSERT_EQ(doc.paragraphs().size(), 1);
    const RtfParagraph &p = doc.paragraphs()[0];
    EXPECT_EQ(p.text, u"see \u27E6cmt:0\u27E7 end");
    // The plain form puts the field's display words where the text form has a numbered mark.
    EXPECT_EQ(p.plain, u"see note me end");
    ASSERT_EQ(p.atoms.size(), 1);
    EXPECT_EQ(p.atoms[0].kind, AtomKind::Comment);
    EXPECT_EQ(p.atoms[0].target, u"ab12");
    EXPECT_EQ(p.atoms[0].display, u"note me");
    // The source form holds one U+FFFC in place of the whole field.
    EXPECT_EQ(p.atoms[0].source, u"\uFFFC");
    EXPECT_EQ(p.atoms[0].startByte, 11);
    // The atom covers the field group with both its braces. The five bytes taken off are the
    // space, the word end and the document's closing brace.
    EXPECT_EQ(p.atoms[0].endByte, int(comment.size()) - 5);
    EXPECT_FALSE(p.refusal);

    struct Case { const char *name; QByteArray instruction; AtomKind kind; QString target; };
    // The kind follows from the address scheme, which is then cut from the target. For
    // x-scrivener-item only the part up to the colon goes, so the slashes stay in ///Y2. A web
    // address is kept whole, and an instruction that doesn't begin with HYPERLINK in capitals is
    // kept as a trimmed Field.
    const Case links[] = {
        {"document link", "HYPERLINK \"scrivlnk://X1\"", AtomKind::DocumentLink, "X1"},
        {"item link with switch", " HYPERLINK \\l \"x-scrivener-item:///Y2\"", AtomKind::DocumentLink, "///Y2"},
        {"web link", "HYPERLINK \"https://a.example/\"", AtomKind::Hyperlink, "https://a.example/"},
        {"other field", "  PAGE  ", AtomKind::Field, "PAGE"},
        {"lower case is another field", "hyperlink \"x\"", AtomKind::Field, "hyperlink \"x\""},
    };
    for (const Case &c : links) {
        SCOPED_TRACE(c.name);
        const RtfDocument d = RtfDocument::parse("{\\rtf1 {\\field{\\*\\fldinst " + c.instruction + "}{\\fldrslt r}}}");
        ASSERT_EQ(d.atoms().size(), 1);
        EXPECT_EQ(d.atoms()[0].kind, c.kind);
        EXPECT_EQ(d.atoms()[0].target, c.target);
        EXPECT_EQ(d.atoms()[0].display, u"r");
    }

    // Breaks: inside the result they end the body paragraph and go into the display;
    // inside the field group but outside the result they are ignored.
    const RtfDocument inResult = RtfDocument::parse("{\\rtf1 a{\\field{\\*\\fldinst X}{\\fldrslt p\\par q}}b}");
    ASSERT_EQ(inResult.paragraphs().size(), 2);
    EXPECT_EQ(inResult.atoms()[0].display, u"p\nq");
    // The field opens in the first paragraph and closes in the second, so the first can't be
    // replaced without cutting a group in two.
    EXPECT_EQ(inResult.paragraphs()[0].refusal->code, RefusalCode::CrossesGroups);
    const RtfDocument inGroup = RtfDocument::parse("{\\rtf1 a{\\field\\par{\\*\\fldinst X\\par}{\\fldrslt r}}b}");
    EXPECT_EQ(inGroup.paragraphs().size(), 1);
    EXPECT_EQ(inGroup.paragraphs()[0].plain, u"arb");

    // A picture may be written twice, once in shppict and again as a fallback in nonshppict; only
    // the first becomes an atom, or the image would count double. The starred pict adds nothing
    // either. Pictures and objects share one count, which is why the object is number 1.
    const RtfDocument pictures = RtfDocument::parse(
        "{\\rtf1 a{\\*\\shppict{\\pict\\pngblip 89504e}}{\\nonshppict{\\pict\\wmetafile8 0100}}b{\\*\\pict 00}c{\\object x}}");
    EXPECT_EQ(pictures.paragraphs()[0].text, u"a\u27E6img:0\u27E7bc\u27E6obj:1\u27E7");
    EXPECT_EQ(pictures.paragraphs()[0].plain, u"abc");
}

TEST(RtfDocument, RefusesParagraphsThatAreNotPlainText)
{
    struct Case { const char *name; QByteArray in; QList<std::optional<RefusalCode>> codes; };
    // A paragraph has one refusal, so the order matters when several apply: table first, then
    // binary data, then placeholder characters. Values 10214 and 10215 are the brackets that
    // enclose atom marks, so the same characters in the text could be mistaken for a mark. The
    // table state outlives a paragraph break and ends at pard. A bold group over a break refuses
    // the paragraphs on both sides, while the next one stays free.
    const Case cases[] = {
        {"break inside a bold group", "{\\rtf1 {\\b a\\par b}\\par c}",
         {RefusalCode::CrossesGroups, RefusalCode::CrossesGroups, std::nullopt}},
        {"comment result runs over the break", "{\\rtf1 x{\\field{\\*\\fldinst HYPERLINK \"scrivcmt://c\"}{\\fldrslt y\\par z}}}",
         {RefusalCode::CrossesGroups, RefusalCode::CrossesGroups}},
        {"placeholder characters", "{\\rtf1 \\u10214?x}", {RefusalCode::PlaceholderCharacters}},
        {"binary outranks placeholders", "{\\rtf1 \\u10215?{\\bin1 z}\\bin2 zz}", {RefusalCode::BinaryInBody}},
        {"table outranks both", "{\\rtf1\\intbl \\u10214?\\bin1 z\\cell\\pard}", {RefusalCode::Table, std::nullopt}},
        {"intbl at the close", "{\\rtf1 a\\par\\intbl b}", {std::nullopt, RefusalCode::Table}},
        {"pard ends the table", "{\\rtf1\\intbl a\\par\\pard b}", {RefusalCode::Table, std::nullopt}},
        {"binary in a skipped group is fine", "{\\rtf1 a{\\*\\x\\bin1 z}}", {std::nullopt}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RtfDocument doc = RtfDocument::parse(c.in);
        QList<std::optional<RefusalCode>> got;
        for (const RtfParagraph &p : doc.paragraphs())
            got << (p.refusal ? std::optional(p.refusal->code) : std::nullopt);
        EXPECT_EQ(got, c.codes);
        // These refusals stay with their paragraphs; the document as a whole remains open to
        // changes.
        EXPECT_FALSE(doc.refusal());
    }
}

TEST(RtfDocument, FindsScrivenerMarkup)
{
    struct Case { const char *name; QByteArray in; QString text; QString plain; };
    // Scrivener's markup is ordinary body text once the RTF escapes are undone. A note that opens
    // and closes in one paragraph becomes a single atom and its words leave both forms. If a break
    // falls inside, only the two markers become atoms and the words stay. A marker without a
    // matching partner remains text. Atom numbers run on through the document: in the last case
    // the style marker is 0, so the note in the second paragraph is 1.
    const Case cases[] = {
        {"style markers", "{\\rtf1 <$Scr_Ps::0>word<!$Scr_Ps::0> more}",
         "\u27E6style:0\u27E7word\u27E6style:1\u27E7 more", "word more"},
        {"annotation", "{\\rtf1 a\\{\\\\Scrv_annot\\\\color=\\{\\\\colortbl;\\\\red0\\}\\\\text=check this\\\\end_Scrv_annot\\}b}",
         "a\u27E6note:0\u27E7b", "ab"},
        {"footnote with a style marker inside", "{\\rtf1 x\\{\\\\Scrv_fn=see <$Scr_Cs::1>here\\\\end_Scrv_fn\\}}",
         "x\u27E6note:0\u27E7", "x"},
        {"stray close is text", "{\\rtf1 a\\\\end_Scrv_fn\\} b}", "a\\end_Scrv_fn} b", "a\\end_Scrv_fn} b"},
        {"close of another name is text", "{\\rtf1 \\{\\\\Scrv_fn=x\\\\end_Scrv_ps\\}}",
         "{\\Scrv_fn=x\\end_Scrv_ps}", "{\\Scrv_fn=x\\end_Scrv_ps}"},
        {"image link", "{\\rtf1 \\{$SCRImageLink=pic one.png\\}}", "\u27E6img:0\u27E7", ""},
        {"note over a break leaves its words", "{\\rtf1 \\{\\\\Scrv_ps=one\\par two\\\\end_Scrv_ps\\}}",
         "\u27E6mark:0\u27E7one / two\u27E6mark:1\u27E7", "one / two"},

        {"a lone surrogate hides none of the markup", "{\\rtf1 \\u55357?<$Scr_Ps::0>w\\par \\{\\\\Scrv_fn=n\\\\end_Scrv_fn\\}}",
         QChar(0xD83D) + u"\u27E6style:0\u27E7w / \u27E6note:1\u27E7"_s, QChar(0xD83D) + u"w / "_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RtfDocument doc = RtfDocument::parse(c.in);
        QStringList text, plain;
        for (const RtfParagraph &p : doc.paragraphs()) {
            text << p.text;
            plain << p.plain;
        }
        EXPECT_EQ(text.join(u" / "), c.text);
        EXPECT_EQ(plain.join(u" / "), c.plain);
    }

    const RtfDocument annot = RtfDocument::parse(
        "{\\rtf1 \\{\\\\Scrv_annot\\\\color=\\{\\\\colortbl;\\\\red0\\}\\\\text=check this\\\\end_Scrv_annot\\}}");
    ASSERT_EQ(annot.atoms().size(), 1);
    EXPECT_EQ(annot.atoms()[0].kind, AtomKind::InlineNote);
    ASSERT_EQ(annot.atoms()[0].notes.size(), 1);
    // The colour table is split off from the annotation's words and kept as its raw text, braces
    // included.
    EXPECT_EQ(annot.atoms()[0].notes[0], (NotePart{NoteKind::Annotation, "check this", QString("{\\colortbl;\\red0}")}));

    const RtfDocument fn = RtfDocument::parse("{\\rtf1 \\{\\\\Scrv_fn=see <$Scr_Cs::1>here\\\\end_Scrv_fn\\}}");
    ASSERT_EQ(fn.atoms().size(), 1);
    // A style marker within a note makes no atom of its own; it stays in the note's words as
    // written. A footnote has no colour, hence the nullopt.
    EXPECT_EQ(fn.atoms()[0].notes, (QList<NotePart>{{NoteKind::Footnote, "see <$Scr_Cs::1>here", std::nullopt}}));

    // Two notes back to back: the second opens right before the first closes.
    const RtfDocument pair = RtfDocument::parse(
        "{\\rtf1 \\{\\\\Scrv_fn=one\\{\\\\Scrv_fn=\\\\end_Scrv_fn\\}two\\\\end_Scrv_fn\\}z}");
    // Notes chained like this become one atom with two parts, in reading order, so the paragraph
    // shows a single mark before z.
    ASSERT_EQ(pair.atoms().size(), 1);
    EXPECT_EQ(pair.paragraphs()[0].text, u"\u27E6note:0\u27E7z");
    EXPECT_EQ(pair.atoms()[0].notes, (QList<NotePart>{{NoteKind::Footnote, "one", std::nullopt},
                                                      {NoteKind::Footnote, "two", std::nullopt}}));

    const RtfDocument img = RtfDocument::parse("{\\rtf1 \\{$SCRImageLink[w=10]=pic one.png\\}}");
    // The options in square brackets are left out of the target, which is what follows the equals
    // sign.
    EXPECT_EQ(img.atoms()[0].target, u"pic one.png");
    EXPECT_EQ(img.atoms()[0].kind, AtomKind::ImageLink);
}

// Read as the file goes, a paragraph is handed on with only its own
// characters held, unless a note or field still open runs over it: then the
// paragraphs it crosses wait and go on together once it closes.
TEST(RtfDocument, HandsEachParagraphOnOnceNothingLaterCanChangeIt)
{
    // Two stretches run over breaks. The note opens in paragraph 10 and closes in 13. The comment
    // field opens in paragraph 20 and has a break in its result, so it closes in 21, and from
    // there on a paragraph's number is one above the loop's k.
    QByteArray src = "{\\rtf1\\ansi ";
    for (int k = 0; k < 30; ++k) {
        if (k == 10)
            src += "ten \\{\\\\Scrv_fn=opens";
        if (k == 13)
            src += "closes\\\\end_Scrv_fn\\} ";
        if (k == 20)
            src += "{\\field{\\*\\fldinst HYPERLINK \"scrivcmt://C1\"}{\\fldrslt over\\par the break}}";
        src += "words of " + QByteArray::number(k) + " {\\b bold}\\par\n";
    }
    src += "}";
    const RtfDocument whole = RtfDocument::parse(src);
    ASSERT_FALSE(whole.refusal());

    struct Seen
    {
        RtfParagraph paragraph;
        int heldFrom; // the first character the document still held
        qsizetype held;
    };
    QList<Seen> seen;
    // What the document holds changes as reading goes on, so its base and size are noted inside
    // the callback; afterwards they would tell nothing about this paragraph.
    const RtfDocument read = RtfDocument::parseEach(src, [&](const RtfDocument &doc, const RtfParagraph &p) {
        seen.append({p, doc.charBase(), doc.chars().size()});
    });
    EXPECT_FALSE(read.refusal());
    ASSERT_EQ(seen.size(), whole.paragraphs().size());
    for (qsizetype k = 0; k < seen.size(); ++k) {
        SCOPED_TRACE(k);
        const RtfParagraph &p = seen[k].paragraph;
        EXPECT_EQ(p, whole.paragraphs()[k]);
        // Paragraphs 10 to 13 share the start of 10, and 20 to 21 that of 20. Any other paragraph
        // is held from its own first character, which shows that the earlier text has been let go.
        const int waitedFrom = k >= 10 && k <= 13 ? 10 : k >= 20 && k <= 21 ? 20 : int(k);
        EXPECT_EQ(seen[k].heldFrom, whole.paragraphs()[waitedFrom].record.firstChar);
        const int waitedTo = k >= 10 && k <= 13 ? 13 : k >= 20 && k <= 21 ? 21 : int(k);
        // The group is handed on as soon as its last paragraph is complete. For paragraph 11 the
        // held text thus runs from the start of 10 to the end of 13, with nothing read beyond.
        EXPECT_EQ(seen[k].held, whole.paragraphs()[waitedTo].record.endChar - seen[k].heldFrom);
    }
    // A note that crosses breaks shows up as a NoteMarker, not as one InlineNote.
    EXPECT_EQ(whole.paragraphs()[10].atoms[0].kind, AtomKind::NoteMarker);
    EXPECT_EQ(whole.paragraphs()[20].atoms[0].kind, AtomKind::Comment);
}

// A note left open over more text than Scrivener ever keeps in one is read
// as one never closed: its markers stay text, the same whether the document
// is read whole or as it goes, and what waits in memory stays small.
TEST(RtfDocument, ANoteOpenOverAVastTextIsTakenForNeverClosed)
{
    const QByteArray paragraph = QByteArray(1000, 'w') + "\\par\n";
    // The whole body is one note with the given number of breaks inside, so its length alone
    // decides whether the closing marker still finds its opening.
    auto document = [&](int paragraphs) {
        return "{\\rtf1 \\{\\\\Scrv_fn=opens" + paragraph.repeated(paragraphs) + "closes\\\\end_Scrv_fn\\}}";
    };
    struct Case { const char *name; int paragraphs; bool closes; };
    // Each paragraph adds 1000 characters, which makes the note about 3,000 long in the first case
    // and 1,200,000 in the second.
    const Case cases[] = {{"over a few paragraphs", 3, true}, {"over a vast text", 1200, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray src = document(c.paragraphs);
        const RtfDocument whole = RtfDocument::parse(src);
        qsizetype mostHeld = 0;
        QList<RtfParagraph> read;
        RtfDocument::parseEach(src, [&](const RtfDocument &doc, const RtfParagraph &p) {
            // The size is taken at each handover and the largest one kept, as the held text
            // shrinks again once paragraphs go on.
            mostHeld = std::max(mostHeld, doc.chars().size());
            read.append(p);
        });
        // Giving up on the note has to happen at the same point in both ways of reading, or one
        // file would yield different paragraphs.
        EXPECT_EQ(read, whole.paragraphs());
        ASSERT_FALSE(whole.paragraphs().isEmpty());
        const RtfParagraph &first = whole.paragraphs().first();
        if (c.closes) {
            ASSERT_FALSE(first.atoms.isEmpty());
            EXPECT_EQ(first.atoms[0].kind, AtomKind::NoteMarker);
        } else {
            EXPECT_TRUE(first.atoms.isEmpty());
            EXPECT_TRUE(first.text.startsWith(u"{\\Scrv_fn=opens"));
            EXPECT_TRUE(whole.paragraphs().last().text.endsWith(u"closes\\end_Scrv_fn}"));
            // The limit of 1,100,000 is below the 1,200,000 characters of the body, so holding
            // everything to the end would fail here.
            EXPECT_LT(mostHeld, 1100 * 1000);
        }
    }
}

TEST(RtfDocument, SplitsRunsAtEveryStyleChange)
{
    const RtfDocument doc = RtfDocument::parse(
        "{\\rtf1 \\f1\\fs24 a{\\b b}{\\b0 c}{\\ul d}{\\ulnone e}{\\strike f}{\\super g}{\\cf2 h}{\\lang1031 i}j}");
    QList<RtfTextRun> runs;
    // std::get throws if an inline is anything but a text run, so an unexpected atom fails the
    // test at once.
    for (const RtfInline &in : doc.paragraphs()[0].inlines)
        runs << std::get<RtfTextRun>(in);
    ASSERT_EQ(runs.size(), 10);
    RtfCharStyle base;
    base.font = 1;
    // The number is kept as written after fs, which in RTF counts half-points: 24 means 12 points.
    base.fontSize = 24;
    // Each expected style is a copy of the base with one change, so a property leaking from one
    // group into the next would show as a difference.
    auto with = [&](auto change) { RtfCharStyle s = base; change(s); return s; };
    const QList<RtfTextRun> expected{
        {"a", base},
        {"b", with([](RtfCharStyle &s) { s.bold = true; })},
        {"c", base},
        {"d", with([](RtfCharStyle &s) { s.underline = true; })},
        {"e", base},
        {"f", with([](RtfCharStyle &s) { s.strike = true; })},
        {"g", with([](RtfCharStyle &s) { s.superscript = true; })},
        {"h", with([](RtfCharStyle &s) { s.color = 2; })},
        {"i", base}, // a property the style does not carry still splits the run
        {"j", base},
    };
    EXPECT_EQ(runs, expected);
    // Equal styles must hash alike, or a hash keyed by style would store the same one twice. The
    // runs a and c reach the same style by different words, the second through an explicit b0.
    EXPECT_EQ(qHash(runs[0].style), qHash(runs[2].style));
    EXPECT_NE(runs[0].style, runs[1].style);

    struct Case { QMap<QString, QString> props; RtfCharStyle style; };
    RtfCharStyle bold; bold.bold = true;
    RtfCharStyle sub; sub.subscript = true;
    RtfCharStyle strike; strike.strike = true;
    RtfCharStyle ul; ul.underline = true;
    // A property's value is the control word that set it, and switching off gives the default
    // style, the same as never setting it. Double underline counts as plain underline. A font word
    // without a number and a size too large for an int are both ignored.
    const Case cases[] = {
        {{{"b", "\\b1"}}, bold}, {{{"b", "\\b0"}}, {}}, {{{"i", "\\i0"}}, {}},
        {{{"vpos", "\\sub"}}, sub}, {{{"vpos", "\\nosupersub"}}, {}},
        {{{"striked", "\\striked1"}}, strike}, {{{"ul", "\\uldb"}}, ul}, {{{"ul", "\\ul0"}}, {}},
        {{{"f", "\\f"}, {"fs", "\\fs99999999999"}}, {}},
    };
    // The failure message reads the first property, so a case needs at least one entry in its map.
    for (const Case &c : cases)
        EXPECT_EQ(RtfCharStyle::fromProperties(c.props), c.style) << c.props.first().toStdString();
}

} // namespace

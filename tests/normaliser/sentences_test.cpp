// Whole sentences through the normaliser over the shipped tables, each with
// its spoken result (see render() for the notation).
#include "normalizer_support.h"

#include "printers.h"

#include <QFile>

#include <gtest/gtest.h>

#include <iostream>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::normaliser;

namespace {
// One row of a table. The name appears just in the failure trace; spoken must equal the rendered
// tokens exactly, including the blank before a punctuation mark.
struct Case
{
    const char *name;
    QString text;
    QString spoken;
};

// Runs a table against one normaliser, in table order, so a row may not depend on a fresh
// instance. An array passed as a pointer loses its length, which is why callers hand over
// std::size as well. A mismatch is reported and the remaining rows still run.
void check(const Case *cases, size_t count)
{
    auto n = test::makeNormalizer();
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(test::render(n->tokens(cases[i].text)), cases[i].spoken) << cases[i].text.toStdString();
    }
}
} // namespace

// Covers amounts with a currency sign or code, measures, ratios and fractions. The neighbour of a
// number decides its reading, so several rows pair the same digits with different surroundings.
TEST(NormalizerSentences, ReadsMoneyMeasuresAndFractions)
{
    // One decimal digit means tens of cents, so $1,250.5 ends in fifty cents, while three
    // decimals, as in $3.999, are read as a plain decimal. Zero units vanish beside cents ($0.50)
    // and zero cents vanish beside units ($12.00), yet $0 alone keeps its zero. Yen has no cents,
    // hence "zero point five yen". The blank in "1 250" joins the groups before a euro sign but
    // not before apples. 1/2 has a fraction name, whereas 100/101 falls back to "over".
    const Case cases[] = {
        {"grouped dollars with one decimal", u"It costs $1,250.5 today."_s,
         u"it costs one thousand two hundred fifty dollars and fifty cents today ."_s},
        {"continental euros", u"We paid €1.234,56 for it."_s,
         u"we paid one thousand two hundred thirty four euros and fifty six cents for it ."_s},
        {"range before the sign", u"Tickets are 10-20 € each."_s, u"tickets are ten to twenty euros each ."_s},
        {"signs and cents", u"$5 $1 -$5 $-5 $3.999 $0.50 $0 $12.00"_s,
         u"five dollars one dollar minus five dollars minus five dollars three point nine nine nine dollars fifty cents zero dollars twelve dollars"_s},
        {"codes and yen", u"USD 20 and 20 USD and ¥500 and ¥0.5."_s,
         u"twenty dollars and twenty dollars and five hundred yen and zero point five yen ."_s},
        {"scales", u"$5k and $2bn and 5k €."_s,
         u"five thousand dollars and two billion dollars and five *k ."_s},
        {"blank thousands", u"1 250 € and 1 250 apples."_s,
         u"one thousand two hundred fifty euros and one two hundred fifty apples ."_s},
        {"fractions", u"1/2 and 2 1/2 and 1 3/2 and 100/101."_s,
         u"one half and two and a half and one three halves and one hundred over one hundred one ."_s},
        {"vulgar fractions", u"½ of it. About 3 ¾ cups."_s,
         u"one half of it . about three and three quarters cups ."_s},
        {"area units", u"A 20m² flat and 5 km² area."_s,
         u"a twenty square metres flat and five square kilometres area ."_s},
        {"measures", u"5m-long 1.0 m 5-10 m 1,5 m and 5 m. later."_s,
         u"five *m long one point zero metre five to ten metres one point five metres and five metres later ."_s},
        {"ratios", u"16:9 and 3:30 mix."_s, u"sixteen to nine and three to thirty mix ."_s},
        {"decades, resolution, power", u"1990s '90s 90s 1080p 2^8."_s,
         u"nineteen nineties nineties nineties ten eighty *p two to the power of eight ."_s},
    };
    check(cases, std::size(cases));
}

// Covers clock times, durations, dates and ranges of days or months. The same shape can mean
// several things, so the rows check which words, or which other dates in the same text, settle the
// reading.
TEST(NormalizerSentences, ReadsTimesAndDates)
{
    // In 25/12/2024 the first number cannot be a month, so it is the day, and such a date turns
    // the whole text day-first: 03/05/2024 becomes May third beside 13/05/2024, and 3/7 becomes
    // July third beside 25/12/2024. With no such hint 3/7/24 is March seventh and a bare 3/7 is
    // three sevenths. Impossible parts cancel a date: 2024-13-05 is read in digits, and 5-32 March
    // is a plain range. 45:30 is past any hour of the day, so it becomes minutes and seconds.
    const Case cases[] = {
        {"zone", u"Call at 3pm EST please."_s, u"call at three *pm *est please ."_s},
        {"duration", u"The run took 1:30:15 in total."_s,
         u"the run took one hour , thirty minutes and fifteen seconds in total ."_s},
        {"clock with seconds", u"Be there at 1:30:15 sharp."_s,
         u"be there at one thirty and fifteen seconds sharp ."_s},
        {"day-first slash date", u"Due on 25/12/2024 at noon."_s,
         u"due on december twenty fifth twenty twenty four at noon ."_s},
        {"clock words", u"10:00 0:00 17:00 5:00 pm 9:05 24:00."_s,
         u"ten o'clock midnight seventeen hundred five *pm nine oh five twenty four hundred ."_s},
        {"minutes and seconds", u"It lasted 45:30 today."_s,
         u"it lasted forty five minutes and thirty seconds today ."_s},
        {"dotted half day ends a sentence", u"at 5 p.m. The meeting starts at 5 p.m. and then ends."_s,
         u"at five *pm . the meeting starts at five *pm and then ends ."_s},
        {"dotted clock range", u"Opening hours 9.30-17.00 daily."_s,
         u"opening hours nine thirty to seventeen hundred daily ."_s},
        {"card expiry", u"A card that expires 09/27 soon."_s,
         u"a card that expires september twenty twenty seven soon ."_s},
        {"leading zero makes a date", u"Back 09/27 soon."_s, u"back september twenty seventh soon ."_s},
        {"24/7", u"on 24/7 and 24/7."_s, u"on july twenty fourth and twenty four seven ."_s},
        {"iso dates", u"2024-03-05 and 2024-13-05."_s,
         u"march fifth twenty twenty four and two zero two four , one three , zero five ."_s},
        {"dotted dates", u"05.03.2024 and 05.13.2024."_s,
         u"march fifth twenty twenty four and may thirteenth twenty twenty four ."_s},
        {"a day-first pair turns the text", u"03/05/2024 and 13/05/2024."_s,
         u"may third twenty twenty four and may thirteenth twenty twenty four ."_s},
        {"short years", u"3/7/24 and 3/7/05."_s, u"march seventh twenty four and march seventh oh five ."_s},
        {"full slash date makes 3/7 a date", u"On 25/12/2024 or 3/7 or 3/4."_s,
         u"on december twenty fifth twenty twenty four or july third or three quarters ."_s},
        {"3/7 alone is a fraction", u"Add 3/7 of it."_s, u"add three sevenths of it ."_s},
        {"day ranges", u"March 5-7 and 5-7 March and 5-32 March."_s,
         u"march fifth to seventh and the fifth to the seventh of march and five to thirty two march ."_s},
        {"full month keeps its stop", u"5 May. we met."_s, u"the fifth of may . we met ."_s},
        {"abbreviated month drops it", u"5 Jan. next year."_s, u"the fifth of january next year ."_s},
        {"weekday range ends a sentence", u"Open Mon - Fri. The Jan-Mar sales."_s,
         u"open monday to friday . the january to march sales ."_s},
        {"weekday range stop dropped", u"Open Mon–Fri. Jan-Mar sales."_s,
         u"open monday to friday january to march sales ."_s},
    };
    // Stops after an abbreviation are part of what these rows check: "5 Jan. next" loses its stop
    // because the sentence goes on, while "Fri. The" keeps it as a sentence end. The full word May
    // keeps its stop even before a lower-case word.
    check(cases, std::size(cases));
}

// Covers digit groups that are not quantities: phone and card numbers, versions, order codes and
// postcodes. Commas in the expected text are the pauses between groups.
TEST(NormalizerSentences, ReadsPhonesVersionsAndCodes)
{
    // A word or sign before the digits can change the reading: "order number 12-34" and #12-34 are
    // codes in two groups, but a bare 12-34 is a range. 1234-5678 is read digit by digit without
    // such a hint. 12/5/7 stays three groups, unlike 3/7/05 in the date table, whose last part has
    // two digits. In versions, v1.05 keeps its zero as "oh", and 3.10 is "three point ten" beside
    // "upgraded from", not "three point one zero".
    const Case cases[] = {
        {"north american phone", u"Dial +1 (800) 555-0199 now."_s,
         u"dial one , eight hundred , five five five , oh one nine nine now ."_s},
        {"short phones", u"555-0199 and (212) 555-0199."_s,
         u"five five five , oh one nine nine and two one two , five five five , oh one nine nine ."_s},
        {"version with build", u"Update to v2.10.3-4 soon."_s,
         u"update to *v two point ten point three dash four soon ."_s},
        {"v versions", u"v1.05 and v1.5."_s, u"*v one point oh five and *v one point five ."_s},
        {"named versions", u"Android 10.12 upgraded from 3.10 to 3.11 and Version 2.50 percent."_s,
         u"android ten point twelve upgraded from three point ten to three point eleven and version two point five zero percent ."_s},
        {"letters and a number", u"The COVID-19 rules changed. I-95 too."_s,
         u"the *covid nineteen rules changed . *i ninety five too ."_s},
        {"codes that stay", u"3-in-1 and 21st-century."_s, u"three in one and twenty first century ."_s},
        {"digit codes", u"order number 12-34 and 12-34 and 1234-5678 and #12-34."_s,
         u"order number twelve , thirty four and twelve to thirty four and one two three four , five six seven eight and number twelve , thirty four ."_s},
        {"slash groups", u"12/5/7 and 123/45/6789."_s,
         u"twelve , five , seven and one two three , four five , six seven eight nine ."_s},
        {"card number", u"card number 4111 1111 1111 1111"_s,
         u"card number four one one one , one one one one , one one one one , one one one one"_s},
        {"zeros as oh", u"020 7946 0958 and +44 20 7946 0958."_s,
         u"oh two oh , seven nine four six , oh nine five eight and plus four four , two oh , seven nine four six , oh nine five eight ."_s},
        {"blank thousands", u"2 000 and 1 500 and 12 345 678 people."_s,
         u"two thousand and one five hundred and twelve million three hundred forty five thousand six hundred seventy eight people ."_s},
        {"postcodes", u"IN 12 34 56 and SW1A 1AA. postcode SW1A 1AA."_s,
         u"in twelve thirty four fifty six and *sw one *a one *aa . postcode *sw one *a , one *aa ."_s},
        {"chat forms", u"see u 2nite and 4ever and gr8."_s, u"see you tonight and forever and great ."_s},
    };
    // Blank-separated groups join in "2 000" and "12 345 678" but not in "1 500". "IN 12 34 56"
    // must not be taken for a postcode, and a real one gains its comma just after the word
    // postcode.
    check(cases, std::size(cases));
}

// Covers comparison and arithmetic signs, hashes, and bare numbers whose reading hangs on the word
// beside them.
TEST(NormalizerSentences, ReadsSignsNumbersAndComparisons)
{
    // A comparison that forms a clause gets a verb: "if x > 5" has "is greater than", while "cost
    // 3 > 2" and "price 5<10" go without "is". In 10-3=7 the equals sign makes the hyphen a minus,
    // where the same hyphen in 10-20 € is a range.
    const Case cases[] = {
        {"clause comparison", u"if x > 5 then stop."_s, u"if *x is greater than five then stop ."_s},
        {"clause openers", u"I think 3 > 2 and cost 3 > 2."_s,
         u"i think three is greater than two and cost three greater than two ."_s},
        {"joined comparisons", u"a<b but the price 5<10."_s,
         u"*a is less than *b but the price five less than ten ."_s},
        {"brackets and generics", u"f(x) > 2 and List<String> a."_s,
         u"*f ( *x ) is greater than two and list string a ."_s},
        {"signed values", u"price > $5 and x > -3 and x < .5."_s,
         u"price greater than five dollars and *x is greater than minus three and *x is less than point five ."_s},
        {"two-character signs", u"x≥3 and a != b and so x <= y."_s,
         u"*x is greater than or equal to three and *a is not equal to *b and so *x is less than or equal to *y ."_s},
        {"formula letters", u"x = a + b"_s, u"*x equals *a plus *b"_s},
        {"list labels and arguments", u"a) first item and (a, b) and (x, a)."_s,
         u"*a ) first item and ( *a , *b ) and ( *x , *a ) ."_s},
        {"equations", u"5 - 3 = 2 and 10-3=7."_s,
         u"five minus three equals two and ten minus three equals seven ."_s},
        {"sizes and hashes", u"S-XL shirts. Item #5 and #AB-12 and #love."_s,
         u"*s to *xl shirts . item number five and number *ab twelve and hashtag love ."_s},
        {"Ti and reference numbers", u"3080 Ti cards. Ref. No. 1234 and ref. no. 5."_s,
         u"three thousand eighty *ti cards . reference number one two three four and reference number five ."_s},
        {"digits after call", u"call 5550100 now."_s, u"call five five five oh one oh oh now ."_s},
        {"long numbers", u"12345678 then 1000000 then 1234567 people."_s,
         u"one two three four five six seven eight then one million then one million two hundred thirty four thousand five hundred sixty seven people ."_s},
        {"years", u"in 2024 then 2024 people then in 2024 people then 1500 people."_s,
         u"in twenty twenty four then two thousand twenty four people then in twenty twenty four people then fifteen hundred people ."_s},
        {"model numbers", u"RTX 3080 and IN 3080."_s, u"*rtx thirty eighty and in three thousand eighty ."_s},
        {"leading zero and slashes", u"0123 and/or 1/2."_s, u"zero one two three and or one half ."_s},
        {"glued tokens", u"MP3 4K B2B A100 h264."_s,
         u"*mp three four *k *b two *b *a one hundred *h two six four ."_s},
    };
    // For bare numbers: 5550100 after "call" is read by digits, 12345678 too, but 1000000 is a
    // cardinal and so is 1234567 before "people". "in 2024" is a year even when "people" follows,
    // while 2024 after "then" is a count. RTX 3080 is read in pairs, yet 3080 after IN, or before
    // Ti, is a full cardinal.
    check(cases, std::size(cases));
}

// Covers abbreviations, titles, file names and addresses. Two questions recur: whether the short
// form is expanded, and whether its stop also ends the sentence and so must survive as a mark.
TEST(NormalizerSentences, ReadsAbbreviationsAndAddresses)
{
    // "St." is saint before a name and street after one; without its stop it stays "st", although
    // "Dr Smith" and "Mr Smith" expand either way. "U.S. The" keeps a stop and "U.S. law" does
    // not. "No." becomes number before 5, or before B when Room precedes it, but stays "no" before
    // way. "est." is established before a year and estimated before cost. A final "max." stays as
    // written with its stop, while "Max." inside the text expands.
    const Case cases[] = {
        {"saint", u"We went to St. Paul yesterday."_s, u"we went to saint paul yesterday ."_s},
        {"street at the end", u"She lives on Main St."_s, u"she lives on main street ."_s},
        {"street inside", u"Main St. is wide and Baker St and Elm Dr. is closed"_s,
         u"main street is wide and baker st and elm drive is closed"_s},
        {"doctor", u"Dr Smith and Dr. Smith and St Paul"_s, u"doctor smith and doctor smith and st paul"_s},
        {"dotted letters", u"He moved to the U.S.A."_s, u"he moved to the *usa ."_s},
        {"dotted letters in a sentence", u"U.S. The and U.S. law and e.g. this and i.e. that and E.G. also and U.S"_s,
         u"*us . the and *us law and for example this and that is that and for example also and *u . *s"_s},
        {"titles", u"Mr Smith and Mr. smith and mr smith and Mr."_s,
         u"mister smith and mister smith and mr smith and mister"_s},
        {"number kind", u"No. 5 and Room No. B and No. way and No 5"_s,
         u"number five and room number *b and no . way and no five"_s},
        {"ambiguous words", u"max. speed and Max. and max."_s, u"maximum speed and maximum and max ."_s},
        {"est", u"est. 1850 and Est. cost and est. cost"_s,
         u"established eighteen fifty and estimated cost and estimated cost"_s},
        {"sentence end after an expansion", u"approx. The end and approx. Paris"_s,
         u"approximately . the end and approximately paris"_s},
        {"small kind", u"fig. 3 and FIG. 3"_s, u"figure three and *fig . three"_s},
        {"file name", u"Open report.pdf first."_s, u"open report dot *pdf first ."_s},
        {"file or sentence", u"See my_notes.xyz and draft.final and end.Then go."_s,
         u"see my underscore notes dot *xyz and draft . final and end . then go ."_s},
        {"a listed short label is an ending even when it is a word", u"see www.example.doc.com"_s,
         u"see example dot *doc dot com"_s},
        {"web and mail", u"Mail bob.smith@example.com or see https://www.example.org/docs/ now."_s,
         u"mail *bob dot smith at example dot com or see example dot org slash docs now ."_s},
    };
    // A dot between words may belong to a file name or end a sentence: my_notes.xyz is spoken with
    // "dot", whereas draft.final and end.Then are split by a stop. In web addresses the scheme, a
    // leading www and the final slash are not spoken.
    check(cases, std::size(cases));
}

// Covers single words and marks: numerals, case, stretched spellings, chat forms, symbols and
// pronunciations written inline. Some rows differ by one neighbouring word or mark, because that
// neighbour decides.
TEST(NormalizerSentences, ReadsWordsAndMarks)
{
    // IV is "four" after Chapter and "the fourth" after a king's name, but stays letters at the
    // start of a clause, as do XVII and XIX even after Chapter. A lone k is a reply, and so
    // "okay", before a final exclamation or in closing quotes; further words beside it bring the
    // letter back. A quoted "Ss" is a hiss when its clause holds nothing but such sounds, and "and
    // then" is enough to undo that.
    const Case cases[] = {
        {"Roman numerals", u"Read Chapter IV now. Henry IV was king."_s,
         u"read chapter four now . henry the fourth was king ."_s},
        {"never numerals", u"Chapter XVII and Chapter XIX and IV starts"_s,
         u"chapter *xvii and chapter *xix and *iv starts"_s},
        {"hyphen joins", u"well-known and well -known and well - known"_s,
         u"well ~known and well known and well — known"_s},
        {"apostrophes", u"dogs' and 'hello and 'twas"_s, u"dogs ' and ' hello and twas"_s},
        {"other characters", u"α then; next, more"_s, u"then ; next , more"_s},
        {"stretched words", u"sooo cool and tooo and alll and cooool"_s, u"so cool and too and all and cool"_s},
        {"compounds", u"macOS and iOS and YouTube"_s, u"mac ~*os and *ios and you ~tube"_s},
        {"hiss", u"sssss and Zzz and SSSSS"_s, u"sssss{s} and zzz{z} and *sssss"_s},
        {"hiss pass", u"\"Ss\" hmm zzz"_s, u"\" ss{s} \" hmm zzz{z}"_s},
        {"hiss pass sees the whole clause", u"\"Ss\" and then Zzz"_s, u"\" ss \" and then zzz{z}"_s},
        {"hiss beside a word", u"ss is"_s, u"ss is"_s},
        {"shouting", u"THIS IS VERY LOUD TEXT"_s, u"this is very *loud *text"_s},
        {"letters", u"B and B's and A's and I and a"_s, u"*b and *b's and *a's and i and a"_s},
        {"capital A", u"A plan A and vitamin A tablets"_s, u"a plan *a and vitamin *a tablets"_s},
        {"initialisms", u"US and IT and ABC and ABCDEF"_s, u"*us and *it and *abc and abcdef"_s},
        {"reply before a final exclamation", u"k!"_s, u"okay !"_s},
        {"reply in quotes", u"He said: \"k\""_s, u"he said : \" okay \""_s},
        {"no reply beside a word", u"He said \"k\" to me"_s, u"he said \" *k \" to me"_s},
        {"no reply between commas", u"so , k , then"_s, u"so , *k , then"_s},
        {"no reply before more text", u"k! then"_s, u"*k ! then"_s},
        {"chat words", u"lol that was fun"_s, u"*lol that was fun"_s},
        {"emoticons", u"Great :-) ;) I <3 you, love<3 =) x=)y"_s, u"great i you , love *x equals ) *y"_s},
        {"dashes and slashes", u"Coffee w/o sugar, W/O milk, w/ milk, xw/o and n/a."_s,
         u"coffee without sugar , without milk , with milk , xw *o and not applicable ."_s},
        {"foreign letters", u"The ﬁle is an Ångström. Pages 1–3 and a–b."_s,
         u"the file is an angstrom . pages one to three and a — *b ."_s},
        {"loan word", u"My résumés are here."_s, u"my {r ˈeh z ah m ˌey z} are here ."_s},
        {"inline pronunciations", u"Nguyen{N W IH1 N} said x{a b} and y{n ˈɪ t} z{q q}."_s,
         u"nguyen{n w ˈih n} said *x ( a *b ) and y{n ˈɪ t} *z ( *q *q ) ."_s},
        {"unreadable phones stay a remark", u"y{ˈn x}"_s, u"*y ( *n *x )"_s},
        {"emoji", u"Great 👍🏽 job ❤️ and 🇫🇷 flags."_s, u"great job and flags ."_s},
        {"superscripts", u"At 1.½ and x² today."_s, u"at one point one two and *x squared today ."_s},
        {"lower-case days are no range", u"open mon-fri today"_s, u"open mon ~fri today"_s},
        {"empty", QString(), QString()},
    };
    // Braces after a word hold its pronunciation when their content reads as phones, as in N W IH1
    // N, where the stress digit turns into a mark before the vowel. Otherwise, as in x{a b}, they
    // are spoken as a bracketed remark. Emoji and emoticons vanish, but the =) inside x=)y is kept
    // as a formula.
    check(cases, std::size(cases));
}

// Covers private-use characters that the rules use as internal marks when they arrive in the
// input, and numbers too large for 64-bit arithmetic. Tokens are checked where the spoken result
// matters, rewrite() where the text before tokenising does.
TEST(NormalizerSentences, RemovesForgedMarksAndReadsLongRunsUnwrapped)
{
    auto n = test::makeNormalizer();
    // A forged inline index must not reach past the text's pronunciations.
    const QString forged = QChar(0xE003) + QString(QChar(0xE105)) + QChar(0xE003) + u" hi"_s;
    EXPECT_EQ(test::render(n->tokens(forged)), u"hi"_s);
    // A pair of marks around "ab" must not give the word any special treatment: the marks go and
    // the plain word remains.
    const QString spelledMarks = QChar(0xE000) + u"ab"_s + QChar(0xE001);
    EXPECT_EQ(test::render(n->tokens(spelledMarks)), u"ab"_s);
    // Other private-use characters stay and are dropped by the scan.
    EXPECT_EQ(n->rewrite(u"a\uE010b"_s), u"a\uE010b"_s);
    // A lone surrogate is a code point of its own: the foreign-letter walk
    // keeps it as it is.
    const QString lone = u"\u00e9"_s + QChar(0xD800) + u"x"_s;
    // The accent is taken off é while the lone half next to it and the x behind it stay in place,
    // so the walk must neither drop the half nor pair it with its neighbour.
    EXPECT_EQ(n->rewrite(lone), u"e"_s + QChar(0xD800) + u"x"_s);

    // 1 and nineteen zeros wraps a 64-bit integer; it must read as a cardinal.
    const QString glued = test::render(n->tokens(u"A10000000000000000000"_s));
    // A signed 64-bit integer ends near 9.22 quintillion. Wrapped, this number would come out as
    // -8446744073709551616 instead of ten quintillion.
    EXPECT_EQ(glued, u"*a ten quintillion"_s);
    const QString code = test::render(n->tokens(u"F-10000000000000000000"_s));
    // The same number behind a letter and a hyphen; the hyphen itself is not spoken.
    EXPECT_EQ(code, u"*f ten quintillion"_s);
}

TEST(NormalizerSentences, Probe)
{
    // Prints the reading of each line of the file named by PROBE; skipped
    // otherwise. A tool for writing cases, not a check.
    QFile f(qEnvironmentVariable("PROBE"));
    // Without PROBE the file name is empty and opening fails, which leads to the skip. A name that
    // cannot be opened is skipped in the same way, not reported as a failure.
    if (!f.open(QIODevice::ReadOnly))
        GTEST_SKIP();
    auto n = test::makeNormalizer();
    for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n'))
        if (!line.isEmpty())
            std::cout << line.toStdString() << "\n    => " << test::render(n->tokens(line)).toStdString() << "\n";
}

// Checks the written form that a word token keeps from the source, apart from how it is spoken. It
// lets a spoken word be traced back to the text, so the rows cover words that one piece of text
// splits into.
TEST(NormalizerSentences, KeepsWrittenForms)
{
    auto n = test::makeNormalizer();
    // Collects the written forms in token order and passes over punctuation tokens, so the lists
    // below hold words alone.
    const auto written = [&](const QString &text) {
        QStringList out;
        for (const Token &t : n->tokens(text))
            if (const auto *w = std::get_if<Word>(&t))
                out.append(w->written);
        return out;
    };
    // A spelled compound keeps the whole written word; a chat word's plain
    // pieces stand for themselves, its spelled pieces for the chat word.
    EXPECT_EQ(written(u"iOS macOS"_s), QStringList({u"iOS"_s, u"mac"_s, u"OS"_s}));
    EXPECT_EQ(written(u"btw lol"_s), QStringList({u"by"_s, u"the"_s, u"way"_s, u"lol"_s}));
    // The numeral is spoken as two words, "the" and "fourth", and both keep IV as their source,
    // hence the repeated entry.
    EXPECT_EQ(written(u"Henry IV"_s), QStringList({u"Henry"_s, u"IV"_s, u"IV"_s}));
    // Spelled runs from the rules keep the letters as the chain wrote them.
    EXPECT_EQ(written(u"at 3pm"_s), QStringList({u"at"_s, u"three"_s, u"PM"_s}));
    // An inline pronunciation keeps its word, or none for a loan word.
    EXPECT_EQ(written(u"Nguyen{N W IH1 N} résumé"_s), QStringList({u"Nguyen"_s, QString()}));
}

// Covers fractions and decimals in front of unit names, where the amount chooses between singular
// and plural and an abbreviated unit may bring a stop of its own.
TEST(NormalizerSentences, ReadsFractionsBeforeUnits)
{
    // A simple fraction below one takes the singular, so 3/4 oz is "three quarters ounce". Mixed
    // numbers, fractions above one such as 3/2, and decimals take the plural.
    const Case cases[] = {
        {"half before an abbreviated unit", u"1/2 oz. triple sec"_s, u"one half ounce triple sec"_s},
        {"mixed number before a unit", u"2 1/2 oz gin"_s, u"two and a half ounces gin"_s},
        {"both in one recipe line", u"Mix 3/4 oz lime juice with 1 1/2 oz rum."_s,
         u"mix three quarters ounce lime juice with one and a half ounces rum ."_s},
        {"plain and plural unit names", u"A 1/4 lb burger and 2 3/4 lbs of flour."_s,
         u"a one quarter pound burger and two and three quarters pounds of flour ."_s},
        {"time units", u"Wait 1/2 min and then 1 1/2 hrs more."_s,
         u"wait one half minute and then one and a half hours more ."_s},
        {"a unit matched with its case", u"Use a 1/4 W resistor."_s, u"use a one quarter watt resistor ."_s},
        {"the unit's stop inside a sentence", u"Run 1/2 mi. later we rest."_s,
         u"run one half mile later we rest ."_s},
        {"above one takes the plural", u"Pour 3/2 l and 1 3/2 oz in."_s,
         u"pour three halves litres and one three halves ounces in ."_s},
        {"a one-letter unit glued to a hyphen stays", u"A 1/2m-long rope."_s, u"a one half *m ~long rope ."_s},
        {"a word that is not a unit", u"Add 1/2 cup of sugar."_s, u"add one half cup of sugar ."_s},
        {"decimals before a unit", u"Add 2.5 oz of gin and 1.5 lb of beef."_s,
         u"add two point five ounces of gin and one point five pounds of beef ."_s},
        {"a date stays a date", u"On 3/4 we met."_s, u"on march fourth we met ."_s},
    };
    // The near misses matter as much as the hits: m glued to "-long" stays a letter, cup is left
    // as an ordinary word, and "On 3/4" without a unit is still March fourth. The stop after "oz."
    // or "mi." goes when the sentence continues.
    check(cases, std::size(cases));
}

// Covers amounts that start with the decimal point. They must follow the same cents rules as
// amounts with a written zero.
TEST(NormalizerSentences, ReadsCentsWithoutUnitsBeforeThePoint)
{
    // $.5 is fifty cents because one digit counts tens. Where cents do not fit, a zero is supplied
    // before the point: three decimals, yen, or a scale as in $.5m give "zero point ...". With
    // neither sign nor code no zero is added, so .35 is "point three five".
    const Case cases[] = {
        {"dollar", u"a $.35 pack"_s, u"a thirty five cents pack"_s},
        {"pound", u"costs £.50 now"_s, u"costs fifty pence now"_s},
        {"euro", u"Only €.99 today."_s, u"only ninety nine cents today ."_s},
        {"one digit is tens of cents", u"It fell to $.5 a share."_s, u"it fell to fifty cents a share ."_s},
        {"no cents for yen, a code before the point", u"Only ¥.5 and USD .35 left."_s,
         u"only zero point five yen and thirty five cents left ."_s},
        {"three decimals", u"A $.999 rate."_s, u"a zero point nine nine nine dollars rate ."_s},
        {"with a scale", u"Worth $.5m now."_s, u"worth zero point five million dollars now ."_s},
        {"units before the point", u"It costs $0.35 and $1.35 each."_s,
         u"it costs thirty five cents and one dollar and thirty five cents each ."_s},
        {"no sign", u"a .35 calibre"_s, u"a point three five calibre"_s},
    };
    check(cases, std::size(cases));
}

// Covers angle brackets that enclose something, which are dropped without a word, against the same
// characters used as comparison signs, which are spoken.
TEST(NormalizerSentences, DropsAngleBracketsAroundAddressesAndWords)
{
    const Case cases[] = {
        {"mail address", u"Ronald Florence <ron@18james.com> in"_s,
         u"ronald florence *ron at eighteen james dot com in"_s},
        {"mail with a country ending", u"Write to <support@example.co.uk> today."_s,
         u"write to support at example dot *co dot *uk today ."_s},
        {"web address", u"See <http://www.example.com/docs> for more."_s,
         u"see example dot com slash docs for more ."_s},
        {"message id", u"Message-ID: <20070629.1432.abc@mail.example.org>"_s,
         u"message ~*id : two zero zero seven zero six two nine dot one four three two dot *abc at mail dot example dot org"_s},
        {"words", u"The <em> tag and <word> here."_s, u"the em tag and word here ."_s},
        {"glued to a name", u"Mail Bob<bob@example.com> now"_s, u"mail bob *bob at example dot com now"_s},
        {"tags beside tags", u"<li><a href=\"#faq\">Answers</a></li>"_s,
         u"li a href equals \" hashtag faq \" answers a li"_s},
        {"a sign beside a tag", u"the list ><code>-fx</code> flag"_s, u"the list code ~fx code flag"_s},
        {"a generic type", u"Use List<String> here."_s, u"use list string here ."_s},
        {"a type after a call", u"The f(x)<T> form."_s, u"the *f ( *x ) *t form ."_s},
        {"spaced comparisons", u"if x < 3 and y > 4 then stop."_s,
         u"if *x is less than three and *y is greater than four then stop ."_s},
        {"joined comparisons", u"a<b and c>d"_s, u"*a is less than *b and *c is greater than *d"_s},
    };
    check(cases, std::size(cases));
}

// Covers a round number with an s attached, which can be a vague quantity or a span of years.
TEST(NormalizerSentences, ReadsRoundNumbersWithAnSAsPlurals)
{
    // A power of ten drops its leading "one" and becomes a plural: 1000s is "thousands" and
    // 10,000s is "tens of thousands", with or without grouping commas. Other round numbers keep
    // their count, so 500s is "five hundreds". 1900s and 1960s are read as years, and a plain 1000
    // is unaffected.
    const Case cases[] = {
        {"thousands", u"read 1000s of times"_s, u"read thousands of times"_s},
        {"hundreds and grouped thousands", u"There were 100s of them and 10,000s of fans."_s,
         u"there were hundreds of them and tens of thousands of fans ."_s},
        {"larger scales", u"100,000s and 1,000,000s and 10000000s of stars."_s,
         u"hundreds of thousands and millions and tens of millions of stars ."_s},
        {"other round numbers", u"He owns 500s of them."_s, u"he owns five hundreds of them ."_s},
        {"centuries and decades", u"In the 1900s and the 2000s."_s,
         u"in the nineteen hundreds and the two thousands ."_s},
        {"decades", u"the '60s and the 1960s and the 80s"_s,
         u"the sixties and the nineteen sixties and the eighties"_s},
        {"no plural", u"1000 of them."_s, u"one thousand of them ."_s},
    };
    check(cases, std::size(cases));
}

// Covers three-part times, which are a time of day beside a date and a duration otherwise. The two
// readings differ in wording, "fourteen thirty two and fifty seconds" against "one hour , two
// minutes and three seconds".
TEST(NormalizerSentences, ReadsClockTimesWithSecondsBesideDates)
{
    // A date or day name counts as a hint both before and after the time. A duration word such as
    // took or lap outweighs the date, whether it stands between the two or follows the time. An
    // hour of 30 is no time of day, so that row is a duration despite its date. With no date
    // nearby, 1:02:03 is a duration as well.
    const Case cases[] = {
        {"log line", u"Jan 26 14:32:50 foo"_s, u"january twenty sixth fourteen thirty two and fifty seconds foo"_s},
        {"day name, date and year", u"Mon Jan 26 14:32:50 2009 started."_s,
         u"mon january twenty sixth fourteen thirty two and fifty seconds two thousand nine started ."_s},
        {"mail header", u"Tue, 29 Jun 2007 14:32:50 +0000"_s,
         u"tue , the twenty ninth of june two thousand seven fourteen thirty two and fifty seconds plus zero zero zero zero"_s},
        {"iso date", u"2007-06-29 14:32:50 done"_s,
         u"june twenty ninth two thousand seven fourteen thirty two and fifty seconds done"_s},
        {"slash date", u"Logged 26/01/2009 14:32:50 ok."_s,
         u"logged january twenty sixth two thousand nine fourteen thirty two and fifty seconds ok ."_s},
        {"day name alone", u"Friday 09:15:30 start."_s, u"friday nine fifteen and thirty seconds start ."_s},
        {"date after the time", u"14:32:50 Jan 26 was logged."_s,
         u"fourteen thirty two and fifty seconds january twenty sixth was logged ."_s},
        {"a duration", u"took 1:02:03 to finish"_s, u"took one hour , two minutes and three seconds to finish"_s},
        {"a duration word between", u"Jan 26 took 1:02:03 overall."_s,
         u"january twenty sixth took one hour , two minutes and three seconds overall ."_s},
        {"a duration word after", u"Jan 26 1:02:03 lap time."_s,
         u"january twenty sixth one hour , two minutes and three seconds lap time ."_s},
        {"no time of day past 24 hours", u"Jan 26 30:15:20 total."_s,
         u"january twenty sixth thirty hours , fifteen minutes and twenty seconds total ."_s},
        {"no date", u"The lap was 1:02:03."_s, u"the lap was one hour , two minutes and three seconds ."_s},
    };
    check(cases, std::size(cases));
}

// Covers dotted numbers with a release letter or tag glued on, which must be separated from the
// last number and still be spoken.
TEST(NormalizerSentences, ReadsVersionsWithReleaseLetters)
{
    // Three numeric parts make a version, so the i of 1.1.1i is a letter of its own, and digits
    // after the tag are read as a further number: b1 is "b one". The tag rc is spelled while beta
    // is a word. With two parts the letter may be a unit instead, so 1.5m is metres. Four parts
    // are read as an address, with 192 and 168 in single digits. In 1.2.3 the final stop ends the
    // sentence and is not taken into the number.
    const Case cases[] = {
        {"letter after three parts", u"OpenSSL-1.1.1i released"_s,
         u"open ~*ssl one point one point one *i released"_s},
        {"letter and number", u"Python 3.11.0b1 is out."_s, u"python three point eleven point zero *b one is out ."_s},
        {"two letters", u"Upgrade to 0.9.8zh now."_s, u"upgrade to zero point nine point eight *zh now ."_s},
        {"a spelled tag and a word", u"Version 1.2.3rc1 and 2.0.0beta2."_s,
         u"version one point two point three *rc one and two point zero point zero beta two ."_s},
        {"section number", u"Section 3.2.1a says so."_s, u"section three point two point one *a says so ."_s},
        {"no letter, a final stop", u"gcc 4.6.3 and 1.2.3."_s,
         u"gcc four point six point three and one point two point three ."_s},
        {"two parts with a letter are a measure", u"A 1.5m rope and 2.5k run."_s,
         u"a one point five metres rope and two point five *k run ."_s},
        {"an address of four parts", u"The IP is 192.168.1.1 today."_s,
         u"the *ip is one nine two point one six eight point one point one today ."_s},
    };
    check(cases, std::size(cases));
}

// Every worked example of the voice grammar and the flat-document commands,
// one table per function.
#include "grammartestsupport.h"

#include "dictation/formatter.h"
#include "dictation/grammarconfig.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi::dictation;
using namespace tolvi::dictation::testing;

// Checks lex in three ways: the split into words and marks, the normalised words, and the offsets
// back into the utterance.
TEST(GrammarExamples, Lexer)
{
    // The tokens column uses the notation of showTokens, with marks in brackets. The norms column
    // holds the words alone, in lower case and with curly apostrophes straightened.
    struct Case { const char *name; QString utterance; QString tokens; QStringList norms; };
    // Marks are peeled off the ends of a piece while those inside it stay, so "e.g." gives the
    // word "e.g" and one full stop. A long dash splits words even without blanks, as in
    // "said—twice". Not every symbol is a mark: "&" counts as a word, and the "¡" of "¡hola!"
    // stays with its word while the "!" comes off.
    const Case cases[] = {
        {"quotes, comma and dash", u"“Hello,” she said—twice."_s, u"[“] Hello [,] [”] she said [—] twice [.]"_s,
         {u"hello"_s, u"she"_s, u"said"_s, u"twice"_s}},
        {"abbreviation", u"Mr."_s, u"Mr [.]"_s, {u"mr"_s}},
        {"inner full stop stays", u"e.g."_s, u"e.g [.]"_s, {u"e.g"_s}},
        {"inner apostrophe stays", u"don't"_s, u"don't"_s, {u"don't"_s}},
        {"three dots", u"..."_s, u"[.] [.] [.]"_s, {}},
        {"two hyphens", u"--"_s, u"[—]"_s, {}},
        {"one hyphen", u"-"_s, u"[-]"_s, {}},
        {"curly apostrophe", u"What’s"_s, u"What’s"_s, {u"what's"_s}},
        {"symbols", u"&"_s, u"&"_s, {u"&"_s}},
        {"punctuation on both sides", u"(¡hola!)"_s, u"[(] ¡hola [!] [)]"_s, {u"¡hola"_s}},
        {"en dash between words", u"a – b"_s, u"a [–] b"_s, {u"a"_s, u"b"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Tok> tokens = lex(c.utterance);
        EXPECT_EQ(showTokens(tokens), c.tokens);
        QStringList norms;
        for (const Tok &t : tokens)
            if (t.isWord)
                norms.append(t.norm);
        EXPECT_EQ(norms, c.norms);
        for (const Tok &t : tokens) {
            // A run of hyphens stands as one "—" token.
            if (t.text != u"—" || t.end - t.start == 1) {
                // start is inclusive and end exclusive, so the slice must give back the token's
                // text exactly as spoken.
                EXPECT_EQ(c.utterance.mid(t.start, t.end - t.start), t.text);
            }
        }
    }
}

// Offsets must index the caller's string, so leading blanks are counted and not trimmed away
// first.
TEST(GrammarExamples, LexerOffsetsCountFromTheUtteranceAsPassed)
{
    const QList<Tok> tokens = lex(u"  \tno--yes 𝐀!"_s);
    // Stops the test here on a wrong count, since the lines below index the list directly.
    ASSERT_EQ(tokens.size(), 3);
    // "no--yes" is one piece: hyphens are no splitter, and the stretch has letters.
    EXPECT_EQ(tokens[0], (Tok{true, u"no--yes"_s, u"no--yes"_s, 3, 10}));
    // This letter lies outside the basic plane and takes two QChars, so it covers 11 to 13 and the
    // "!" starts at 13. It has no lower-case form, so its norm equals its text.
    EXPECT_EQ(tokens[1], (Tok{true, u"𝐀"_s, u"𝐀"_s, 11, 13}));
    EXPECT_EQ(tokens[2], (Tok{false, u"!"_s, {}, 13, 14}));
    const QList<Tok> dashes = lex(u" a --- b"_s);
    ASSERT_EQ(dashes.size(), 3);
    // Three hyphens become one dash token, but its offsets still cover all three characters, 3 to
    // 6.
    EXPECT_EQ(dashes[1], (Tok{false, u"—"_s, {}, 3, 6}));
}

// Configured phrases are brought to the same form as the norms of spoken words, so that the two
// can be compared word by word.
TEST(GrammarExamples, PhraseWords)
{
    struct Case { const char *name; QString phrase; QStringList words; };
    // A slot such as "{Name}" is passed through untouched, while ordinary words lose their
    // capitals and outer punctuation. A phrase of nothing but marks leaves no words.
    const Case cases[] = {
        {"question", u"What can I say?"_s, {u"what"_s, u"can"_s, u"i"_s, u"say"_s}},
        {"hyphen kept, full stop dropped", u"  Go-to  end. "_s, {u"go-to"_s, u"end"_s}},
        {"slot keeps its case", u"{Name}"_s, {u"{Name}"_s}},
        {"punctuation only", u"?! ..."_s, {}},
        {"curly apostrophe", u"What’s up"_s, {u"what's"_s, u"up"_s}},
        {"empty", u""_s, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(phraseWords(c.phrase), c.words);
    }
    // A slot needs both braces; "{x" and a lone "{" are ordinary words.
    EXPECT_TRUE(isSlot(u"{x}"));
    EXPECT_FALSE(isSlot(u"{x"));
    EXPECT_FALSE(isSlot(u"{"));
}

// Each row formats one utterance as a continuation of the text in front of it. Spacing, capitals
// and quotation marks depend on that text, so the same words can come out differently from row to
// row.
TEST(GrammarExamples, Formatter)
{
    struct Case
    {
        const char *name;
        QString before;
        QString utterance;
        // Holds the text to insert, the number of characters to take off the end of before, and
        // whether a quotation is still open afterwards. "Hello." with {"?", 1, false} therefore
        // becomes "Hello?".
        Formatted out;
        // The state handed in, not the expected one; the expected state is the last value of out.
        bool quoteOpen = false;
        // When false, marks set by the recogniser are dropped and the capital after them goes too,
        // so "Hello. World" gives "Hello world". Marks spoken by name still count: "hello period"
        // gives "Hello.".
        bool automaticPunctuation = true;
    };
    const Case cases[] = {
        {"spoken punctuation", u""_s, u"hello comma world period"_s, {u"Hello, world."_s, 0, false}},
        {"spoken mark replaces the one before", u"Hello."_s, u"question mark"_s, {u"?"_s, 1, false}},
        {"comma moves inside the quote", u"She said “stop”"_s, u"comma and left"_s, {u",” and left"_s, 1, false}},
        {"comma after a question in quotes", u"He asked “why?”"_s, u"comma she said"_s, {u" she said"_s, 0, false}},
        {"full stop after a question in quotes", u"He asked “why?”"_s, u"period she said"_s, {u" She said"_s, 0, false}},
        {"spoken quotes pair up", u""_s, u"he said quote hello quote"_s, {u"He said “Hello”"_s, 0, false}},
        {"a quote left open", u""_s, u"quote hello"_s, {u"“Hello"_s, 0, true}},
        {"the open quote closes later", u"“Hello"_s, u"goodbye unquote"_s, {u" goodbye”"_s, 0, false}, true},
        {"contraction", u"I said"_s, u"don apostrophe t"_s, {u" don’t"_s, 0, false}},
        {"no contraction", u"I said"_s, u"rock apostrophe n"_s, {u" rock’ n"_s, 0, false}},
        {"hyphen joins", u"It is "_s, u"well hyphen known"_s, {u"well-known"_s, 0, false}},
        {"dash joins", u"It is "_s, u"wait dash what"_s, {u"wait—what"_s, 0, false}},
        {"recognised en dash kept", u"It is "_s, u"a – b"_s, {u"a–b"_s, 0, false}},
        {"continuing after a comma", u"He waited,"_s, u"Then we left."_s, {u" then we left."_s, 0, false}},
        {"new sentence keeps its capital", u"He waited."_s, u"Then we left."_s, {u" Then we left."_s, 0, false}},
        {"recogniser punctuation off", u""_s, u"Hello. World"_s, {u"Hello world"_s, 0, false}, false, false},
        {"spoken full stop with punctuation off", u""_s, u"hello period"_s, {u"Hello."_s, 0, false}, false, false},
        {"verbatim", u""_s, u"verbatim comma"_s, {u"Comma"_s, 0, false}},
        {"verbatim at the end", u""_s, u"hello verbatim"_s, {u"Hello"_s, 0, false}},
        {"spoken and recognised comma", u"Yes"_s, u"comma,"_s, {u","_s, 0, false}},
        {"after a bracket", u"Note ("_s, u"hello"_s, {u"hello"_s, 0, false}},
        {"after an opening quote", u"He said “"_s, u"hello"_s, {u"Hello"_s, 0, false}},
        {"after a paragraph break", u"Done.\n"_s, u"hello"_s, {u"Hello"_s, 0, false}},
        {"The lowered after a comma", u"He waited,"_s, u"The"_s, {u" the"_s, 0, false}},
        {"I kept after a comma", u"He waited,"_s, u"I"_s, {u" I"_s, 0, false}},
        {"I’m kept after a comma", u"He waited,"_s, u"I’m"_s, {u" I’m"_s, 0, false}},
    };
    // The word after a verbatim word is taken literally, so "verbatim comma" writes "Comma" and no
    // mark. With nothing after it, the verbatim word just disappears.
    const QList<QString> verbatim{u"verbatim"_s};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The streamed message, with its second formatting, is evaluated only when the comparison
        // fails.
        EXPECT_EQ(formatTokens(lex(c.utterance), c.automaticPunctuation, {}, c.before, c.quoteOpen, verbatim), c.out)
            << "text «" << formatTokens(lex(c.utterance), c.automaticPunctuation, {}, c.before, c.quoteOpen, verbatim)
                                .text.toStdString()
            << "»";
    }
}

// Shows which reading wins for an utterance: a command after the prefix, a shortcut standing
// alone, a near miss offered for confirmation, or plain dictation.
TEST(GrammarExamples, Parser)
{
    GrammarConfig defaults;
    const GrammarConfig ai = defaults.withAiEnabled(true);
    // An empty string is a value here and clears the prefix; nullopt would keep "edit".
    const GrammarConfig noPrefix = defaults.copyWith(QString());
    struct Case
    {
        const char *name;
        QString utterance;
        GrammarResult out;
        // Null means the default config. The configs pointed to are locals declared above the
        // table, so they outlive it.
        const GrammarConfig *config = nullptr;
    };
    // These helpers build a result with a single action and the default state, in which no
    // quotation is open.
    auto run = [](Command c) { return GrammarResult{{RunCommand{std::move(c)}}, {}}; };
    auto text = [](QString t) { return GrammarResult{{InsertText{std::move(t), 0}}, {}}; };
    auto unmatched = [](QString t) { return GrammarResult{{UnmatchedEdit{std::move(t)}}, {}}; };
    // Fixed phrases go before slotted ones: "select last sentence" would also fit "select
    // {phrase}". An earlier slot takes as few words as it can, so "replace red with blue with
    // green" splits into "red" and "blue with green". A mark's name turns into the mark where text
    // is inserted, but stays a word where text is searched for, as in Replace{"comma", ";"}. A
    // near miss carries the words as heard, the phrase offered and the command it stands for, and
    // does not run that command. With AI off, "accept" after the prefix is unmatched and does not
    // fall back to dictation.
    const Case cases[] = {
        {"prefix with punctuation", u"Edit, delete that."_s, run(DeleteThat{})},
        {"prefix in capitals", u"EDIT delete that"_s, run(DeleteThat{})},
        {"shortcut alone", u"Scratch that!"_s, run(ScratchThat{})},
        {"shortcut inside dictation", u"please scratch that"_s, text(u"Please scratch that"_s)},
        {"fixed phrase before slots", u"edit select last sentence"_s, run(SelectLastSentence{})},
        {"slotted phrase", u"edit delete the word"_s, run(DeletePhrase{u"the word"_s})},
        {"near miss of a fixed phrase", u"edit scene brake"_s,
         {{NearMiss{u"Edit scene brake"_s, u"edit scene break"_s, SceneBreak{}}}, {}}},
        {"short word not corrected", u"edit delete dat"_s, run(DeletePhrase{u"dat"_s})},
        {"unmatched edit", u"edit make this sadder"_s, unmatched(u"make this sadder"_s)},
        {"prefix alone", u"edit"_s, unmatched(u""_s)},
        {"replacement spoken as a mark", u"edit replace comma with semicolon"_s, run(Replace{u"comma"_s, u";"_s})},
        {"insert a mark", u"edit insert comma after dog"_s,
         run(InsertRelative{u","_s, RelativePosition::After, u"dog"_s})},
        {"earlier slot takes fewest words", u"edit replace red with blue with green"_s,
         run(Replace{u"red"_s, u"blue with green"_s})},
        {"character upper-cased", u"edit character mary o'neil"_s, run(Character{u"MARY O'NEIL"_s})},
        {"speaker as spoken", u"edit speaker Mary"_s, run(SpeakerTag{u"Mary"_s})},
        {"scene heading", u"edit scene heading interior kitchen"_s, run(SceneHeading{u"INT. KITCHEN"_s})},
        {"scene heading, empty time", u"edit scene heading interior kitchen dash"_s,
         run(SceneHeading{u"INT. KITCHEN"_s})},
        {"scene heading with a time", u"edit scene heading interior kitchen later"_s,
         run(SceneHeading{u"INT. KITCHEN – LATER"_s})},
        {"near miss of a shortcut", u"scratch dat"_s,
         {{NearMiss{u"Scratch dat"_s, u"scratch that"_s, ScratchThat{}}}, {}}},
        {"verbatim stops the near miss", u"verbatim scratch dat"_s, text(u"Scratch dat"_s)},
        {"one word is dictation", u"scratchy"_s, text(u"Scratchy"_s)},
        {"five words are dictation", u"scratch dat and then some"_s, text(u"Scratch dat and then some"_s)},
        {"AI command off", u"edit accept"_s, unmatched(u"accept"_s)},
        {"AI command on", u"edit accept"_s, run(Accept{}), &ai},
        {"punctuation only", u"..."_s, {}},
        {"empty prefix: no prefixed command", u"edit undo"_s, text(u"Edit undo"_s), &noPrefix},
        {"empty prefix: shortcuts still work", u"new line"_s, run(NewLine{}), &noPrefix},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The last two arguments are the text before the caret and the state from the previous
        // utterance, both left at their defaults here.
        const GrammarResult r = parseUtterance(c.utterance, c.config ? *c.config : defaults, {}, {});
        // Compared as a bool so that a failure prints both results through show.
        EXPECT_TRUE(r == c.out) << show(r).toStdString() << "\n  expected " << show(c.out).toStdString();
    }
}

// The caller keeps the state between utterances: the one returned by a call is passed to the next.
TEST(GrammarExamples, ParserCarriesTheQuotationOnlyThroughDictation)
{
    const GrammarConfig config;
    const GrammarResult opened = parseUtterance(u"quote hello"_s, config, {}, {});
    EXPECT_TRUE(opened.state.quoteOpen) << show(opened).toStdString();
    // The same spoken "quote" that opened the quotation above closes it here, given the open
    // state. The context supplies the leading blank and the small "g", and the returned state is
    // closed again.
    const GrammarResult closed = parseUtterance(u"goodbye quote"_s, config, {u"“Hello"_s}, opened.state);
    EXPECT_TRUE(closed == (GrammarResult{{InsertText{u" goodbye”"_s, 0}}, {false}})) << show(closed).toStdString();
    // Commands, unmatched edits and empty utterances leave the state alone.
    for (const QString &u : {u"edit undo"_s, u"edit sing"_s, u"..."_s, u"scratch that"_s})
        EXPECT_TRUE(parseUtterance(u, config, {}, opened.state).state.quoteOpen) << u.toStdString();
}

TEST(GrammarExamples, SceneHeadings)
{
    struct Case { QString words; QString heading; };
    // "int" and "ext" together keep the spoken order, giving "INT./EXT." or "EXT./INT.". A spoken
    // "dash" marks off the time, but a known time at the end is found without it: "kitchen moments
    // later" gives "KITCHEN – MOMENTS LATER".
    const Case cases[] = {
        {u"exterior city street dash early morning"_s, u"EXT. CITY STREET – EARLY MORNING"_s},
        {u"int ext car night"_s, u"INT./EXT. CAR – NIGHT"_s},
        {u"ext int barn"_s, u"EXT./INT. BARN"_s},
        {u"kitchen moments later"_s, u"KITCHEN – MOMENTS LATER"_s},
        {u"night"_s, u"NIGHT"_s}, // a lone word is the place, not the time
        {u"interior"_s, u"INT."_s},
        {u""_s, u""_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words.toStdString());
        // Skipping empty parts turns an empty text into an empty word list and not a list with one
        // empty word.
        EXPECT_EQ(sceneHeadingText(c.words.split(u' ', Qt::SkipEmptyParts)), c.heading);
    }
}

// Runs editing commands on a small document and checks the new text, caret and selection, the
// status, the label and the destructive flag together.
TEST(GrammarExamples, FlatCommands)
{
    struct Case
    {
        const char *name;
        // Written in the notation of doc(): "|" is the caret, and "[" and "]" enclose the
        // selection.
        QString before;
        Command command;
        QString after; // the input unchanged unless applied
        EditStatus status;
        QString label;
        // Expected true where an applied command removes or replaces text. Insertions, capitals,
        // selections and caret moves leave it false, and so does a command that finds nothing.
        bool destructive = false;
        // The text of the latest insertion, which ScratchThat removes if it still stands right
        // before the caret. With " world" that works on "Hello world|" but not on "Hello world!|".
        std::optional<QString> lastInserted = std::nullopt;
    };
    const auto A = EditStatus::Applied;
    const auto N = EditStatus::NotFound;
    // Searches match whole words, ignore case and take the last match before the caret, so "cat
    // one| cat" selects the first "cat". Deletions tidy the blanks they leave: taking "very big"
    // out of "a very big dog" gives "a dog". Replace carries over the capital of the old word,
    // turning "Dog" into "Cat". A newline separates paragraphs, while U+2028 breaks a line within
    // one. A scene break needs its own paragraph, so a newline is added in front unless the caret
    // already stands at the start of one, not counting blanks.
    const Case cases[] = {
        {"empty: delete word", u"|"_s, DeleteUnit{TextUnit::Word}, u"|"_s, N, u"Nothing to delete"_s},
        {"empty: delete sentence", u"|"_s, DeleteUnit{TextUnit::Sentence}, u"|"_s, N, u"Nothing to delete"_s},
        {"empty: delete paragraph", u"|"_s, DeleteUnit{TextUnit::Paragraph}, u"|"_s, N, u"Nothing to delete"_s},
        {"empty: scratch", u"|"_s, ScratchThat{}, u"|"_s, N, u"Nothing to scratch"_s},
        {"empty: select sentence", u"|"_s, SelectLastSentence{}, u"|"_s, N, u"Nothing to select"_s},
        {"empty: cap that", u"|"_s, CapThat{}, u"|"_s, N, u"Nothing to change"_s},
        {"delete word with trailing blanks", u"Hello world  |"_s, DeleteUnit{TextUnit::Word}, u"Hello|"_s, A,
         u"Deleted word"_s, true},
        {"delete word keeps the blank before punctuation tidy", u"Yes, well|, no"_s, DeleteUnit{TextUnit::Word},
         u"Yes,|, no"_s, A, u"Deleted word"_s, true},
        {"delete sentence", u"One. Two three|"_s, DeleteUnit{TextUnit::Sentence}, u"One.|"_s, A,
         u"Deleted sentence"_s, true},
        {"delete with a selection", u"a [big] dog|"_s, DeleteUnit{TextUnit::Sentence}, u"a dog|"_s, A,
         u"Deleted selection"_s, true},
        {"select last sentence", u"One. Two three.|"_s, SelectLastSentence{}, u"One. [Two three.|]"_s, A,
         u"Selected sentence"_s},
        {"closing quote after a full stop", u"Say “yes.” Then go|"_s, SelectLastSentence{},
         u"Say “yes.” [Then go|]"_s, A, u"Selected sentence"_s},
        {"delete the last paragraph", u"One\nTwo|"_s, DeleteUnit{TextUnit::Paragraph}, u"One|"_s, A,
         u"Deleted paragraph"_s, true},
        {"delete the paragraph before an empty one", u"One\n|\nThree"_s, DeleteUnit{TextUnit::Paragraph},
         u"|\nThree"_s, A, u"Deleted paragraph"_s, true},
        {"delete paragraph text before the caret", u"One\nTwo| more"_s, DeleteUnit{TextUnit::Paragraph},
         u"One\n|more"_s, A, u"Deleted paragraph"_s, true},
        {"whole word only", u"concatenate|"_s, Select{u"cat"_s}, u"concatenate|"_s, N, u"Couldn't find 'cat'"_s},
        {"the later of two", u"cat and Cat|"_s, Select{u"cat"_s}, u"cat and [Cat|]"_s, A, u"Selected 'cat'"_s},
        {"never past the caret", u"cat one| cat"_s, Select{u"cat"_s}, u"[cat|] one cat"_s, A, u"Selected 'cat'"_s},
        {"replace keeps the capital", u"Dog barks|"_s, Replace{u"dog"_s, u"cat"_s}, u"Cat barks|"_s, A,
         u"Replaced 'dog' with 'cat'"_s, true},
        {"insert a comma after", u"the dog barks|"_s, InsertRelative{u","_s, RelativePosition::After, u"dog"_s},
         u"the dog, barks|"_s, A, u"Inserted ','"_s},
        {"insert a word after", u"the dog barks|"_s, InsertRelative{u"big"_s, RelativePosition::Before, u"dog"_s},
         u"the big dog barks|"_s, A, u"Inserted 'big'"_s},
        {"insert before a sentence start", u"Stop. The end|"_s,
         InsertRelative{u"very"_s, RelativePosition::Before, u"the"_s}, u"Stop. Very The end|"_s, A,
         u"Inserted 'very'"_s},
        {"anchor not found", u"the dog|"_s, InsertRelative{u"big"_s, RelativePosition::Before, u"cat"_s},
         u"the dog|"_s, N, u"Couldn't find 'cat'"_s},
        {"delete phrase", u"a very big dog|"_s, DeletePhrase{u"very big"_s}, u"a dog|"_s, A,
         u"Deleted 'very big'"_s, true},
        {"capitalise phrase", u"in new york today|"_s, CapitalisePhrase{u"new york"_s},
         u"in New York today|"_s, A, u"Capitalised 'new york'"_s},
        {"new paragraph drops trailing blanks", u"Hello  |"_s, NewParagraph{}, u"Hello\n|"_s, A,
         u"✓ new paragraph"_s},
        {"new line", u"Hello |"_s, NewLine{}, u"Hello\u2028|"_s, A, u"✓ new line"_s},
        {"scene break mid paragraph", u"One|"_s, SceneBreak{}, u"One\n* * *\n|"_s, A, u"✓ scene break"_s},
        {"scene break after a newline", u"One\n|"_s, SceneBreak{}, u"One\n* * *\n|"_s, A, u"✓ scene break"_s},
        {"scene break after a newline and blanks", u"One\n  |"_s, SceneBreak{}, u"One\n* * *\n|"_s, A,
         u"✓ scene break"_s},
        {"cap that on a selection", u"[hello world|]"_s, CapThat{}, u"[Hello World|]"_s, A, u"✓ cap that"_s},
        {"cap that on the last word", u"big dog  |"_s, CapThat{}, u"big Dog  |"_s, A, u"✓ cap that"_s},
        {"cap that over a line break", u"big dog\u2028|"_s, CapThat{}, u"big Dog\u2028|"_s, A, u"✓ cap that"_s},
        {"all caps that", u"say no|"_s, AllCapsThat{}, u"say NO|"_s, A, u"✓ all caps that"_s},
        {"scratch the last insertion", u"Hello world|"_s, ScratchThat{}, u"Hello|"_s, A, u"Scratched"_s, true,
         u" world"_s},
        {"scratch after the text moved on", u"Hello world!|"_s, ScratchThat{}, u"Hello world!|"_s, N,
         u"Nothing to scratch"_s, false, u" world"_s},
        {"delete that on a selection", u"a [b]|"_s, DeleteThat{}, u"a|"_s, A, u"Deleted selection"_s, true},
        {"go to start", u"a [b]|"_s, GoToStart{}, u"|a b"_s, A, u"✓ go to start"_s},
        {"go to end", u"|a b"_s, GoToEnd{}, u"a b|"_s, A, u"✓ go to end"_s},
        {"not text-local", u"a|"_s, NewScene{}, u"a|"_s, EditStatus::NotTextLocal, u"✓ new scene"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the scene break text, which the scene break rows expect on a line
        // of its own.
        const EditResult r = applyCommand(doc(c.before), c.command, c.lastInserted, u"* * *");
        // Compared as standard strings so that a failure prints readable text.
        EXPECT_EQ(show(r.doc).toStdString(), c.after.toStdString());
        EXPECT_EQ(r.status, c.status);
        // A missing label shows up as "(none)" in the failure and not as an exception.
        EXPECT_EQ(r.label.value_or(u"(none)"_s).toStdString(), c.label.toStdString());
        EXPECT_EQ(r.destructive, c.destructive);
    }
}

// A caret past the end must be pulled back before the edit.
TEST(GrammarExamples, CaretBeyondTheEndActsAtTheEnd)
{
    // The text has 7 characters, so 99 lies well outside. show() prints a caret only from 0 to the
    // text length, so one left at 99 would be missing from the output.
    const FlatDoc far{u"one two"_s, 99, std::nullopt, std::nullopt};
    EXPECT_EQ(show(applyCommand(far, DeleteUnit{TextUnit::Word}, {}, u"*").doc), u"one|"_s);
    EXPECT_EQ(show(applyCommand(far, NewParagraph{}, {}, u"*").doc), u"one two\n|"_s);
}

// Labels come from the command alone, without running it, so commands that do not edit text are
// covered too.
TEST(GrammarExamples, Labels)
{
    struct Case { Command command; QString label; };
    // Some labels quote what was spoken, such as the added name or the inserted text, while others
    // leave it out: a title of "Dawn" gives just "✓ title".
    const Case cases[] = {
        {SpeakerTag{u"Mary"_s}, u"✓ speaker Mary"_s},
        {AddToNames{u"Ilse"_s}, u"✓ added 'Ilse' to names"_s},
        {AddThatToNames{}, u"✓ added to names"_s},
        {WhatCanISay{}, u"✓ what can I say"_s},
        {SetTitle{u"Dawn"_s}, u"✓ title"_s},
        {Character{u"MARY"_s}, u"✓ character"_s},
        {ActionElement{}, u"✓ action"_s},
        {TryAgain{}, u"✓ try again"_s},
        {DeleteUnit{TextUnit::Paragraph}, u"Deleted paragraph"_s},
        {InsertRelative{u"x"_s, RelativePosition::After, u"y"_s}, u"Inserted 'x'"_s},
        {ReadThatBack{}, u"✓ read that back"_s},
        {GoToSynopsis{}, u"✓ go to synopsis"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(commandLabel(c.command), c.label);
}

// The homograph chooser: tags, features, the rules and their reading, the two
// kinds of model, the plural rule, and the checks made when it is built.
#include "support.h"

#include "pronunciation/homographs.h"

#include "common/errors.h"
#include "normaliser/pyerrors.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::pronunciation;
namespace json = tolvi::json;
using tolvi::normaliser::FormatError;

namespace {

// Checks how a word with several pronunciations gets its reading from the words around it. The
// static steps (tag, sentenceOf, features, left) are tried alone first, then choose, scores and
// pronounce on a Homographs built from this JSON and an optional rule text. Rules are tried first
// and the model decides when none applies. A noun-verb model adds the pooled weights to the word's
// own, while a class model scores each sense by itself. The phones are labels such as NOUN, so a
// result names the chosen sense; changing a weight here changes the results worked out below.
const QString fixture = uR"({
  "plural_bases": ["record", "close"],
  "words": {
    "record": {
      "senses": [{"id": "noun", "role": "n", "phones": "NOUN"}, {"id": "verb", "role": "v", "phones": "VERB"}],
      "model": {"kind": "noun-verb", "bias": 0, "weights": {"tp1=DET": -2, "p1=they": 1}}
    },
    "close": {
      "senses": [{"id": "adj", "role": "n", "phones": "CLOSE-ADJ"}, {"id": "verb", "role": "v", "phones": "CLOSE-VERB"}],
      "model": {"kind": "noun-verb", "bias": 0, "weights": {}}
    },
    "bass": {
      "senses": [{"id": "fish", "role": "x", "phones": "FISH"}, {"id": "music", "role": "y", "phones": "MUSIC"}],
      "model": {"kind": "class", "bias": [0, 0.5], "weights": [{"w=river": 2}, {}]}
    }
  },
  "pooled": {"bias": 0, "weights": {"tp1=NEG": 1.5}}
})"_s;

// Splits only at spaces, so a test sentence must set its punctuation apart to make it a token of
// its own.
QStringList tokens(const QString &text)
{
    return text.split(u' ', Qt::SkipEmptyParts);
}

// Without rules the models alone decide. Both readRules and the constructor can throw, so failure
// tests can reach either through this one call.
Homographs chooser(const QString &rules = {}, const QString &data = fixture)
{
    return Homographs(json::parse(data), readRules(rules));
}

// Catches only the errors of reading and building. A PhonemizeError passes through, which is why
// the plural test uses EXPECT_THROW for it.
template <typename F>
QString failure(F &&f)
{
    try {
        f();
    } catch (const FormatError &e) {
        return e.message();
    } catch (const tolvi::ParseError &e) {
        return e.message();
    }
    return u"no error"_s;
}

TEST(Homographs, Tags)
{
    // The rows show which tag wins when several could fit: "The" is DET and not CAP, "Running" is
    // ING and not CAP, "towards" is PREP and not S. An ending alone is not enough, since "sing",
    // "bed", "bus" and "glass" stay W. A token that starts with an apostrophe counts as PUNCT, and
    // the sentence markers are their own tags.
    const std::pair<QString, QString> cases[] = {
        {u"Running"_s, u"ING"_s}, {u"sing"_s, u"W"_s},   {u"Sing"_s, u"CAP"_s},    {u"cats"_s, u"S"_s},
        {u"bus"_s, u"W"_s},       {u"glass"_s, u"W"_s},  {u"John's"_s, u"POS"_s},  {u"bed"_s, u"W"_s},
        {u"quickly"_s, u"LY"_s},  {u"The"_s, u"DET"_s},  {u"We'll"_s, u"CAP"_s},  {u"it's"_s, u"BE"_s},
        {u"42"_s, u"NUM"_s},      {u","_s, u"PUNCT"_s},  {u"'tis"_s, u"PUNCT"_s},  {u"<s>"_s, u"<s>"_s},
        {u"</s>"_s, u"</s>"_s},   {u"'ll"_s, u"PUNCT"_s}, {u"towards"_s, u"PREP"_s}, {u"walked"_s, u"ED"_s},
    };
    for (const auto &[token, tag] : cases)
        EXPECT_EQ(Homographs::tag(token), tag) << token.toStdString();
}

TEST(Homographs, FeaturesOfBothRecords)
{
    const QStringList all = tokens(u"I will not record it . They record music"_s);
    // Returns the sentence around the index, with its closing full stop, and the index counted
    // from that sentence's start. For index 7 below, the sentence starts at 6, so the position is
    // 1.
    const auto [first, at] = Homographs::sentenceOf(all, 3);
    EXPECT_EQ(first, tokens(u"I will not record it ."_s));
    EXPECT_EQ(at, 3);
    // Neighbouring words are lowered, and the w= entries are sorted and leave out both the word
    // itself and the full stop. Joining the list makes the order part of the check.
    EXPECT_EQ(Homographs::features(first, at).join(u' '),
              u"tp1=NEG tp2=MODAL tn1=SUBJ tn2=PUNCT tp2p1=MODAL+NEG tp1n1=NEG+SUBJ tn1n2=SUBJ+PUNCT "
              "p1=not p2=will n1=it n2=. w=i w=it w=not w=will"_s);
    // Tags that left passes over on its way from the word to the sentence start; it returns the
    // first token whose tag is not in the set. From "record" it skips "not" as NEG and stops at
    // "will".
    const QSet<QString> aux{u"ADV"_s, u"NEG"_s, u"LY"_s, u"SUBJ"_s, u"OBJ"_s, u"DET"_s, u"POSS"_s};
    const QSet<QString> before{u"ADV"_s, u"NEG"_s, u"LY"_s};
    EXPECT_EQ(Homographs::left(first, at, aux), u"will"_s);
    EXPECT_EQ(Homographs::left(first, at, before), u"will"_s);

    const auto [second, at2] = Homographs::sentenceOf(all, 7);
    EXPECT_EQ(second, tokens(u"They record music"_s));
    EXPECT_EQ(at2, 1);
    EXPECT_EQ(Homographs::features(second, at2).join(u' '),
              u"tp1=SUBJ tp2=<s> tn1=W tn2=</s> tp2p1=<s>+SUBJ tp1n1=SUBJ+W tn1n2=W+</s> "
              "p1=they p2=<s> n1=music n2=</s> w=music w=they"_s);
    // "They" is SUBJ, which this set skips, so the walk runs off the start and gives the start
    // marker.
    EXPECT_EQ(Homographs::left(second, at2, aux), u"<s>"_s);
    // A contraction is returned as its verb, "will" for 'll and "have" for 've.
    EXPECT_EQ(Homographs::left(tokens(u"we'll record"_s), 1, before), u"will"_s);
    EXPECT_EQ(Homographs::left(tokens(u"They've record"_s), 1, before), u"have"_s);
}

TEST(Homographs, AWordAtTheSentenceStartIsFirstNeverCap)
{
    // A capital at the start of a sentence says nothing about the word, so the feature there is
    // "first"; "cap" is given only further in. The twelve entries compared are the seven tag
    // features, "first" and the four neighbours; the w= entries follow them.
    const QStringList f = Homographs::features(tokens(u"Record it"_s), 0);
    EXPECT_EQ(f.mid(0, 12).join(u' '),
              u"tp1=<s> tp2=<s> tn1=SUBJ tn2=</s> tp2p1=<s>+<s> tp1n1=<s>+SUBJ tn1n2=SUBJ+</s> first "
              "p1=<s> p2=<s> n1=it n2=</s>"_s);
    EXPECT_FALSE(f.contains(u"cap"_s));
    EXPECT_TRUE(Homographs::features(tokens(u"a Record"_s), 1).contains(u"cap"_s));
    // Keeps only what does not depend on particular words: the tag features and "first", without
    // neighbours or w= entries.
    EXPECT_EQ(Homographs::shared(f).join(u' '),
              u"tp1=<s> tp2=<s> tn1=SUBJ tn2=</s> tp2p1=<s>+<s> tp1n1=<s>+SUBJ tn1n2=SUBJ+</s> first"_s);
}

TEST(Homographs, CodePointOrderPutsAstralLettersAfterThePrivateUseArea)
{
    // In UTF-16 this letter is stored as D835 DC00, and D835 is below E000, so QString's own
    // comparison puts it first. By code point 1D400 is above E000.
    const QString astral = QString::fromUcs4(U"\U0001D400");
    EXPECT_GT(Homographs::pyCompare(astral, u"\uE000"_s), 0);
    EXPECT_LT(QString::compare(astral, u"\uE000"_s), 0); // UTF-16 order differs
    EXPECT_LT(Homographs::pyCompare(u"it"_s, u"itself"_s), 0);
    EXPECT_EQ(Homographs::pyCompare(u"a"_s, u"a"_s), 0);
    const QStringList f = Homographs::features({u"x"_s, u"a\uE000"_s, u"a"_s + astral}, 0);
    // The w= entries must come in code point order; QString's order would swap these two.
    EXPECT_EQ(f.mid(f.size() - 2), (QStringList{u"w=a\uE000"_s, u"w=a"_s + astral}));
}

TEST(Homographs, ModelsChooseBySentence)
{
    const Homographs h = chooser();
    struct Case
    {
        const char *text;
        qsizetype index;
        const char *word;
        QString phones;
    };
    // For noun-verb models z is the bias plus the matching weights, and the verb needs z above 0:
    // 1.5, 1, -2 and 0 in the first four rows. The class model compares 2 with 0.5 when "river" is
    // near, and 0 with 0.5 when it is not.
    const Case cases[] = {
        {"I will not record it .", 3, "record", u"VERB"_s},  // pooled tp1=NEG
        {"They record music", 1, "record", u"VERB"_s},       // own p1=they
        {"play the record .", 2, "record", u"NOUN"_s},       // own tp1=DET, negative
        {"Close it .", 0, "close", u"CLOSE-ADJ"_s},          // z = 0: the first sense
        {"a bass in the river", 1, "bass", u"FISH"_s},       // class model, w=river
        {"a bass guitar", 1, "bass", u"MUSIC"_s},            // the larger bias
    };
    for (const Case &c : cases)
        EXPECT_EQ(h.choose(QString::fromUtf8(c.word), tokens(QString::fromUtf8(c.text)), c.index, false).phones, c.phones)
            << c.text;
    // Scores are -z and z in the order of the senses. At z = 0 they are equal, since -0.0 compares
    // equal to 0.0, and the tie goes to the first sense.
    EXPECT_EQ(h.scores(u"close"_s, tokens(u"Close it ."_s), 0), (QList<double>{-0.0, 0.0}));
    EXPECT_EQ(h.scores(u"record"_s, tokens(u"play the record"_s), 2), (QList<double>{2.0, -2.0}));
}

TEST(Homographs, PluralsFollowTheBase)
{
    const Homographs h = chooser();
    // A plural is looked up by its base, and the flag in the result tells the caller that the
    // phones are the base's, without the ending. "close" is led by an adjective, which has no such
    // form, so "closes" takes the verb although the model's tie would give the adjective.
    EXPECT_EQ(h.pronounce(u"closes"_s, tokens(u"the shop closes ."_s), 2, false),
              std::make_pair(u"CLOSE-VERB"_s, true));
    // Other plural bases still go through the model: tp1=NEG makes this the verb, and tp1=DET
    // makes the next one the noun.
    EXPECT_EQ(h.pronounce(u"records"_s, tokens(u"I will not records"_s), 3, false), std::make_pair(u"VERB"_s, true));
    EXPECT_EQ(h.pronounce(u"records"_s, tokens(u"the records"_s), 1, false), std::make_pair(u"NOUN"_s, true));
    EXPECT_EQ(h.pronounce(u"record"_s, tokens(u"the record"_s), 1, false), std::make_pair(u"NOUN"_s, false));
    EXPECT_EQ(h.pronounce(u"close"_s, tokens(u"close"_s), 0, false), std::make_pair(u"CLOSE-ADJ"_s, false));
    // A word that is neither a homograph nor the plural of a listed base is refused.
    EXPECT_THROW(h.pronounce(u"cats"_s, tokens(u"cats"_s), 0, false), PhonemizeError);
}

TEST(Homographs, RulesInFileOrderBeforeTheModel)
{
    // Conditions separated by semicolons must all hold, and the first rule that fits decides. The
    // narrower record rule therefore has to stand before the one with aux:will alone.
    const Homographs h = chooser(u"# rules\n"
                                 "record\tnoun\taux:will; next:it\n"
                                 "record\tverb\taux:will\n"
                                 "record\tnoun\tfirst\n"
                                 "close\tverb\tjoined:to\n"
                                 "bass\tmusic\tnear:river water\n"
                                 "bass\tfish\tbefore:a\n"_s);
    struct Case
    {
        const char *text;
        qsizetype index;
        bool joined;
        const char *word;
        QString phones;
    };
    // Several rows give the opposite of what the model would choose, which shows that the rules
    // come first: row one would be VERB by tp1=NEG, and the two bass rows would be swapped. In "a
    // bass by the river" both bass rules fit and the earlier one wins.
    const Case cases[] = {
        {"I will not record it .", 3, false, "record", u"NOUN"_s},  // both conditions of the first rule
        {"I will record music .", 2, false, "record", u"VERB"_s},   // only the second rule
        {"Record it", 0, false, "record", u"NOUN"_s},               // first
        {"to close", 1, true, "close", u"CLOSE-VERB"_s},            // joined after "to"
        {"to close", 1, false, "close", u"CLOSE-ADJ"_s},            // not joined: the model
        {"a bass by the river", 1, false, "bass", u"MUSIC"_s},      // near, the earlier rule
        {"a bass guitar", 1, false, "bass", u"FISH"_s},             // before
    };
    for (const Case &c : cases)
        EXPECT_EQ(h.choose(QString::fromUtf8(c.word), tokens(QString::fromUtf8(c.text)), c.index, c.joined).phones,
                  c.phones)
            << c.text;
}

TEST(Homographs, RuleAndDataFailures)
{
    // Takes the role v away from close, which is a plural base led by an adjective; its plural
    // would then have no verb to fall back on.
    const QString noVerb = QString(fixture).replace(u"{\"id\": \"verb\", \"role\": \"v\", \"phones\": \"CLOSE-VERB\"}"_s,
                                                    u"{\"id\": \"verb\", \"role\": \"n\", \"phones\": \"CLOSE-VERB\"}"_s);
    // Bias and weights both grow to three entries, so they still agree with each other and only
    // the count of two senses is exceeded.
    const QString tooManyClasses = QString(fixture).replace(u"\"bias\": [0, 0.5]"_s, u"\"bias\": [0, 0.5, 1]"_s)
                                       .replace(u"[{\"w=river\": 2}, {}]"_s, u"[{\"w=river\": 2}, {}, {}]"_s);
    const QString notAWord = QString(fixture).replace(u"[\"record\", \"close\"]"_s, u"[\"record\", \"tear\"]"_s);
    const std::pair<std::function<void()>, QString> cases[] = {
        {[] { readRules(u"\nrecord\tnoun\n"_s); }, u"homograph_rules.txt line 2: expected word, sense, conditions"_s},
        {[] { readRules(u"record\tnoun\tfirst:the\n"_s); }, u"homograph_rules.txt line 1: bad condition first:the"_s},
        {[] { readRules(u"record\tnoun\t near: \n"_s); }, u"homograph_rules.txt line 1: bad condition near:"_s},
        {[] { readRules(u"record\tnoun\tafter:the\n"_s); }, u"homograph_rules.txt line 1: bad condition after:the"_s},
        {[] { readRules(u"record\tnoun\tfirst;;next:it\n"_s); }, u"homograph_rules.txt line 1: bad condition "_s},
        {[] { chooser(u"record\tadj\tfirst\n"_s); }, u"homograph rule for record names the unknown sense adj"_s},
        {[] { chooser(u"tear\tnoun\tfirst\n"_s); }, u"homograph rule for tear names the unknown sense noun"_s},
        {[=] { chooser({}, noVerb); },
         u"homographs.json: the word \u201Cclose\u201D is a plural base led by an \u201Cadj\u201D sense but has no "
         "sense of role \u201Cv\u201D"_s},
        {[=] { chooser({}, tooManyClasses); },
         u"homographs.json: the word \u201Cbass\u201D has a model with more classes than senses"_s},
        {[=] { chooser({}, notAWord); },
         u"homographs.json: the word \u201Ctear\u201D is a plural base but not a homograph word"_s},
    };
    for (const auto &[run, message] : cases)
        EXPECT_EQ(failure(run), message);
}

TEST(Homographs, MembersOfTheWrongFormNameTheMember)
{
    // The expected name is the dotted path to the member, without a position inside arrays, as in
    // words.a.senses.role. Words are checked before pooled: the last three texts have no pooled
    // member and still report the word.
    const std::pair<QString, QString> cases[] = {
        {u"[]"_s, u"(top level)"_s},
        {u"{\"plural_bases\": \"record\", \"words\": {}, \"pooled\": {\"bias\": 0, \"weights\": {}}}"_s, u"plural_bases"_s},
        {u"{\"plural_bases\": [1], \"words\": {}, \"pooled\": {\"bias\": 0, \"weights\": {}}}"_s, u"plural_bases"_s},
        {u"{\"pooled\": {\"bias\": 0, \"weights\": {}}}"_s, u"words"_s},
        {u"{\"words\": []}"_s, u"words"_s},
        {u"{\"words\": {}}"_s, u"pooled"_s},
        {u"{\"words\": {}, \"pooled\": {\"bias\": \"0\", \"weights\": {}}}"_s, u"pooled.bias"_s},
        {u"{\"words\": {}, \"pooled\": {\"bias\": 0, \"weights\": {\"x\": null}}}"_s, u"pooled.weights.x"_s},
        {u"{\"words\": {\"a\": {\"senses\": {}, \"model\": {}}}, \"pooled\": {\"bias\": 0, \"weights\": {}}}"_s,
         u"words.a.senses"_s},
        {u"{\"words\": {\"a\": {\"senses\": [{\"id\": \"x\", \"role\": 1, \"phones\": \"\"}], \"model\": {}}}}"_s,
         u"words.a.senses.role"_s},
        {u"{\"words\": {\"a\": {\"senses\": [{\"id\": \"x\", \"role\": \"n\", \"phones\": \"\"}], \"model\": "
          "{\"kind\": \"noun-verb\", \"bias\": [0], \"weights\": {}}}}}"_s,
         u"words.a.model.bias"_s},
        {u"{\"words\": {\"a\": {\"senses\": [{\"id\": \"x\", \"role\": \"n\", \"phones\": \"\"}], \"model\": "
          "{\"kind\": \"class\", \"bias\": [0], \"weights\": {}}}}}"_s,
         u"words.a.model.weights"_s},
    };
    for (const auto &[data, memberName] : cases) {
        const QString message = failure([&] { chooser({}, data); });
        // The quotation marks belong to the search, so a longer or shorter path does not pass for
        // the expected one. The rest of the wording is left open.
        EXPECT_TRUE(message.contains(u"homographs.json"_s) && message.contains(u"\u201C"_s + memberName + u"\u201D"_s))
            << data.toStdString() << " -> " << message.toStdString();
    }
}

} // namespace

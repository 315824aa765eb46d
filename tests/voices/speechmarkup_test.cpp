/*
 * Checks the text form of a speech style: a prefix between two private-use characters that styled
 * writes, parse and styleOf read, and plain removes together with bracketed sound tags. The table
 * tests name each row, and SCOPED_TRACE puts that name into a failure message. The helper m turns
 * the readable ‹ and › into the real marks, so a row without it contains no prefix. The last two
 * tests cover the values behind the text: equality, hashing, printing and lookup by name.
 */
#include "voices/speechmarkup.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tolvi::voices;
using namespace Qt::StringLiterals;

namespace {

// ‹ and › of the examples: the prefix marks.
QString m(QString s)
{
    return s.replace(u'‹', QChar(0xE000)).replace(u'›', QChar(0xE001));
}

// Absent and empty differ: nullopt leaves an item out of the prefix, while an empty tag is still
// written as g=.
SpeechStyle style(std::optional<SpeechEmotion> e, std::optional<QString> g)
{
    return SpeechStyle{e, std::move(g)};
}

} // namespace

TEST(SpeechMarkup, StyledWritesEmotionThenTag)
{
    struct Case { const char *name; SpeechStyle style; QString text; QString out; };
    // An old prefix is left in place, so styling ‹g=zonos›Hi as sad gives two in a row. An empty
    // style adds nothing, not even an empty pair of marks.
    const Case cases[] = {
        {"both", style(SpeechEmotion::Happy, u"zonos"_s), u"Hello"_s, m(u"‹e=happy;g=zonos›Hello"_s)},
        {"tag only", style(std::nullopt, u"elevenlabs"_s), u"Hi"_s, m(u"‹g=elevenlabs›Hi"_s)},
        {"emotion only", style(SpeechEmotion::Whispering, std::nullopt), u"Hi"_s, m(u"‹e=whispering›Hi"_s)},
        {"empty tag is present", style(std::nullopt, u""_s), u"Hi"_s, m(u"‹g=›Hi"_s)},
        {"empty style", SpeechStyle{}, u"Hi"_s, u"Hi"_s},
        {"stacks on an old prefix", style(SpeechEmotion::Sad, std::nullopt), m(u"‹g=zonos›Hi"_s), m(u"‹e=sad›‹g=zonos›Hi"_s)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SpeechMarkup::styled(c.text, c.style), c.out);
    }
}

TEST(SpeechMarkup, ParseReadsThePrefixAtTheStartOnly)
{
    struct Case { const char *name; QString in; SpeechStyle style; QString rest; };
    // A prefix counts only at index 0 and with its closing mark; otherwise the input comes back
    // whole with an empty style. Keys are compared exactly: in ‹ e=sad;g=zonos › the first key is
    // a blank plus e and is ignored, while the tag keeps its trailing blank. One call removes one
    // prefix, so the rest may start with another.
    const Case cases[] = {
        {"round trip", m(u"‹e=happy;g=zonos›Hello"_s), style(SpeechEmotion::Happy, u"zonos"_s), u"Hello"_s},
        {"no prefix", u"Hello"_s, SpeechStyle{}, u"Hello"_s},
        {"prefix not at 0", m(u"Hi ‹e=sad›there"_s), SpeechStyle{}, m(u"Hi ‹e=sad›there"_s)},
        {"unknown emotion, other key, empty tag", m(u"‹e=furious;x=1;g=›Hi"_s), style(std::nullopt, u""_s), u"Hi"_s},
        {"later item wins", m(u"‹e=sad;e=happy›Hi"_s), style(SpeechEmotion::Happy, std::nullopt), u"Hi"_s},
        {"nothing is trimmed", m(u"‹ e=sad;g=zonos ›Hi"_s), style(std::nullopt, u"zonos "_s), u"Hi"_s},
        {"names are case-sensitive", m(u"‹e=Happy›Hi"_s), SpeechStyle{}, u"Hi"_s},
        {"empty inside", m(u"‹›Hi"_s), SpeechStyle{}, u"Hi"_s},
        {"unclosed", m(u"‹e=sad Hi"_s), SpeechStyle{}, m(u"‹e=sad Hi"_s)},
        {"two prefixes", m(u"‹e=sad›‹g=zonos›Hi"_s), style(SpeechEmotion::Sad, std::nullopt), m(u"‹g=zonos›Hi"_s)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto [parsed, rest] = SpeechMarkup::parse(c.in);
        EXPECT_EQ(parsed, c.style) << parsed.toString().toStdString();
        EXPECT_EQ(rest, c.rest);
        EXPECT_EQ(SpeechMarkup::styleOf(c.in), c.style);
    }
}

TEST(SpeechMarkup, PlainDropsPrefixesAndSoundTags)
{
    struct Case { const char *name; QString in; QString out; };
    // A known tag and the white space around it become one blank, and the ends are trimmed. In a
    // [laugh][sigh] b the first tag takes the blank before it and the second the one after, so two
    // blanks remain. Unicode case folding maps ſ to s, so a match that ignores case could wrongly
    // accept it.
    const Case cases[] = {
        {"tag between words", u"Hello [laugh] there"_s, u"Hello there"_s},
        {"tag first", u"[sigh] Well, yes"_s, u"Well, yes"_s},
        {"upper case tag last", u"Oh [COUGH]"_s, u"Oh"_s},
        {"prefix goes first", m(u"‹e=sad›[Sigh]  I see"_s), u"I see"_s},
        {"glued tag", u"ha[laughter]ha"_s, u"ha ha"_s},
        {"two prefixes", m(u"‹e=sad›‹g=zonos›Hi"_s), u"Hi"_s},
        {"prefix mid-text", m(u"A‹g=zonos›B"_s), u"AB"_s},
        {"unclosed mark stays", m(u"‹e=sad Hi"_s), m(u"‹e=sad Hi"_s)},
        {"unknown tag stays", u"a [giggle] b"_s, u"a [giggle] b"_s},
        {"unknown tag keeps the space before a real one", u"a [giggle] [laugh] b"_s, u"a [giggle] b"_s},
        {"adjacent tags each leave a blank", u"a [laugh][sigh] b"_s, u"a  b"_s},
        {"only a tag", u"  [breath]  "_s, u""_s},
        {"long s is not s", u"[ſigh] x"_s, u"[ſigh] x"_s},
        {"regex white space around a tag", u"a\u3000[cough]\u00A0b"_s, u"a b"_s},
        {"U+0085 is trimmed but is not regex space", u"\u0085a\u0085[sigh]b"_s, u"a\u0085 b"_s},
        {"lone surrogate survives", QChar(0xD800) + u" [laugh] x"_s, QChar(0xD800) + u" x"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SpeechMarkup::plain(c.in), c.out);
    }
}

TEST(SpeechMarkup, SoundsInMapsEveryWordToItsSound)
{
    EXPECT_EQ(SpeechMarkup::soundsIn(u"[Laughs] and [breathes], [cough]"_s),
              (QList<SpeechSound>{SpeechSound::Laugh, SpeechSound::Breath, SpeechSound::Cough}));
    // Sounds come in text order and repeats are kept, hence Laugh and Sigh twice.
    EXPECT_EQ(SpeechMarkup::soundsIn(u"[laughter][SIGHS][breath][coughs][laugh][sigh]"_s),
              (QList<SpeechSound>{SpeechSound::Laugh, SpeechSound::Sigh, SpeechSound::Breath, SpeechSound::Cough,
                                  SpeechSound::Laugh, SpeechSound::Sigh}));
    EXPECT_TRUE(SpeechMarkup::soundsIn(u"[giggle] [laugh"_s).isEmpty());
}

TEST(SpeechStyle, EqualStylesHashAlikeAndPrint)
{
    const SpeechStyle a = style(SpeechEmotion::Sad, u"zonos"_s);
    EXPECT_EQ(a, style(SpeechEmotion::Sad, u"zonos"_s));
    EXPECT_NE(style(std::nullopt, u""_s), SpeechStyle{});
    // Four entries go in and two are equal, so a size of 3 needs equal hashes for equal styles and
    // keeps the empty tag apart from the absent one.
    const QSet<SpeechStyle> set{a, style(SpeechEmotion::Sad, u"zonos"_s), SpeechStyle{}, style(std::nullopt, u""_s)};
    EXPECT_EQ(set.size(), 3);
    EXPECT_EQ(a.toString(), u"SpeechStyle(sad, zonos)"_s);
    EXPECT_EQ(SpeechStyle{}.toString(), u"SpeechStyle(null, null)"_s);
}

TEST(SpeechEmotion, ByNameIsExact)
{
    EXPECT_EQ(speechEmotionByName(u"shouting"), SpeechEmotion::Shouting);
    EXPECT_EQ(speechEmotionByName(u"Shouting"), std::nullopt);
    // A missing name is a valid argument and finds nothing, so a caller can pass an optional on
    // untested.
    EXPECT_EQ(speechEmotionByName(std::nullopt), std::nullopt);
    EXPECT_EQ(toString(SpeechEmotion::Happy), u"SpeechEmotion.happy"_s);
    EXPECT_EQ(info(SpeechSound::Cough).tag, u"[cough]");
}

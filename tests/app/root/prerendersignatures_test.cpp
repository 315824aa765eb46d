/*
 * Compares voice settings as whole strings and checks a filter that passes a value when it differs
 * from the one before. The signatures write ∅ for a missing value, so a voice set, removed or
 * moved gives a different string. The filter keeps state between calls, which is why each case
 * builds its own.
 */
#include "app/root/prerendersignatures.h"

#include "data/openproject.h"
#include "format/codexentry.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;

TEST(PrerenderSignatures, CharacterVoicesInCodexOrderWithAbsentMarkers)
{
    format::CodexEntry mara;
    mara.id = u"c1"_s;
    mara.voice = u"v9"_s;
    mara.voiceEngine = u"zonos"_s;
    format::CodexEntry jon;
    jon.id = u"c2"_s;
    format::CodexEntry inn;
    inn.id = u"p1"_s;
    inn.kind = u"place"_s;
    inn.voice = u"v1"_s;
    // The place stands between the two characters and has a voice of its own, yet leaves no trace
    // in the string.
    EXPECT_EQ(app::characterVoiceSignature({mara, inn, jon}), u"c1=v9/zonos,c2=\u2205/\u2205"_s);
    EXPECT_EQ(app::characterVoiceSignature({}), QString());
    // A voice moving from one character to another is a change.
    format::CodexEntry swapped = jon;
    swapped.voice = u"v9"_s;
    format::CodexEntry bare = mara;
    bare.voice.reset();
    EXPECT_NE(app::characterVoiceSignature({bare, swapped}), app::characterVoiceSignature({mara, jon}));
}

TEST(PrerenderSignatures, NarratorsOfTheProjectAndItsNodes)
{
    EXPECT_EQ(app::narratorSignature(std::nullopt), u"\u2205|\u2205|\u2205|\u2205"_s);
    data::OpenProject open;
    open.summary.id = u"p42"_s;
    open.meta.narratedBy = u"c1"_s;
    open.meta.narratorVoice = u"builtin:f2"_s;
    EXPECT_EQ(app::narratorSignature(open), u"p42|c1|\u2205|builtin:f2"_s);
}

TEST(Distinct, PassesChangesOnlyAndSkipsTheFirstWhenTold)
{
    struct Case
    {
        bool skipFirst;
        QList<int> values;
        QList<int> passed;
    };
    const Case cases[] = {
        {false, {1, 1, 2, 2, 1}, {1, 2, 1}},
        {true, {1, 1, 2, 2, 1}, {2, 1}},
        {true, {3}, {}},
    };
    for (const Case &c : cases) {
        app::Distinct<int> distinct(c.skipFirst);
        QList<int> passed;
        for (int v : c.values)
            if (distinct.pass(v))
                passed.append(v);
        EXPECT_EQ(passed, c.passed);
    }
}

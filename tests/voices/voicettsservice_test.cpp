#include "voices/voicettsservice.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi::voices;

TEST(VoiceTtsService, FirstWaitGrowsWithWordsAboveItsFloor)
{
    struct Case
    {
        const char *name;
        QString text;
        std::chrono::milliseconds wait;
    };
    const Case cases[] = {
        {"ten words", u"One two three four five six seven eight nine ten."_s, 6000ms},
        {"four words stay at the floor", u"Call me by noon."_s, 5000ms},
        {"eight words just under the floor", u"a b c d e f g h"_s, 5000ms},
        {"nine words just over the floor", u"a b c d e f g h i"_s, 5400ms},
        {"runs of white space count once", u"  One\t two \n\n three   four five six seven eight nine ten  "_s, 6000ms},
        {"empty", u""_s, 5000ms},
        {"only white space", u" \n\t "_s, 5000ms},
        {"twenty-five words", QString(u"w "_s).repeated(25), 15000ms},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VoiceTtsService::defaultFirstWait(c.text), c.wait);
    }
}

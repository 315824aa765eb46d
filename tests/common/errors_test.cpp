/*
 * Checks that a ParseError joins its file, line and detail into one sentence, which message() and
 * what() both give.
 */
#include "common/errors.h"

#include <gtest/gtest.h>

using namespace tolvi;

TEST(ParseError, NamesFileAndLine)
{
    const ParseError e(QStringLiteral("structure.json"), 3, QStringLiteral("a value was expected"));
    EXPECT_EQ(e.message(), QStringLiteral("Could not read \u201Cstructure.json\u201D at line 3: a value was expected."));
    EXPECT_EQ(e.line(), 3);
    EXPECT_STREQ(e.what(), e.message().toUtf8().constData());
}

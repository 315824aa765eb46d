// The pipeline's records: text forms, key equality and the error.
#include "support.h"

#include "pronunciation/records.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::pronunciation;

TEST(PronunciationRecords, PrintAndCompare)
{
    // The stress mark goes before the phone: none for 0, ˈ for 1 and ˌ for 2.
    EXPECT_EQ((Ph{u"ɛ"_s, 0}).text(), u"ɛ"_s);
    EXPECT_EQ((Ph{u"ɛ"_s, 1}).text(), u"ˈɛ"_s);
    EXPECT_EQ((Ph{u"ɛ"_s, 2}).text(), u"ˌɛ"_s);
    EXPECT_NE((Ph{u"ɛ"_s, 1}), (Ph{u"ɛ"_s, 2}));

    const WordsKey a({u"new"_s, u"york"_s});
    const WordsKey b({u"new"_s, u"york"_s});
    const WordsKey swapped({u"york"_s, u"new"_s});
    // Shares its first two words with `a`, so equality has to look at the length as well.
    const WordsKey longer({u"new"_s, u"york"_s, u"city"_s});
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, swapped);
    EXPECT_NE(a, longer);
    // Four keys go in and three stay, because `a` and `b` are equal and hash alike.
    const QSet<WordsKey> keys = {a, b, swapped, longer};
    EXPECT_EQ(keys.size(), 3);

    EXPECT_EQ(Phonemized({}, {}, {}).text(), QString());
    // The arguments are symbols, ids and stresses. The stress 2 at the second place becomes ˌ
    // before its symbol, and the ids do not appear in the text.
    EXPECT_EQ(Phonemized({u"<bos>"_s, u"a"_s}, {1, 2}, {0, 2}).text(), u"<bos> ˌa"_s);

    // An entry holds one notation, and the accessor of the other one tests false.
    const Entry arpa = Entry::fromArpabet({u"K"_s, u"AE1"_s, u"T"_s});
    EXPECT_TRUE(arpa.arpabet() && !arpa.phones());
    const Entry ipa = Entry::fromPhones({Ph{u"k"_s, 0}});
    EXPECT_TRUE(ipa.phones() && !ipa.arpabet());

    EXPECT_TRUE(Piece::mark(u","_s).isPunctuation());
    EXPECT_FALSE(Piece::phoneGroups({}).isPunctuation());

    Unit u(u"the"_s, {Ph{u"ð"_s, 0}}, u"u"_s, std::nullopt, true);
    // Replacing the phones leaves the text and the joined flag as they were.
    u.setPhones({});
    EXPECT_TRUE(u.phones().isEmpty());
    EXPECT_EQ(u.text(), u"the"_s);
    EXPECT_TRUE(u.joined());

    const NothingToPronounce nothing;
    EXPECT_EQ(nothing.message(), u"the text has nothing to pronounce"_s);
    // Only text() puts the kind of error in front; message() and what() give the bare sentence.
    EXPECT_EQ(nothing.text(), u"PhonemizeError: the text has nothing to pronounce"_s);
    EXPECT_STREQ(nothing.what(), "the text has nothing to pronounce");
}

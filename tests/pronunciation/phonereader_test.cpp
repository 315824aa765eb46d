// The real phone reader inside the normaliser: inline pronunciations written
// in ARPAbet and in IPA come out as this engine's phones.
#include "support.h"

#include "pronunciation/arpabet.h"

#include "normalizer_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <iostream>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi;

namespace {

std::unique_ptr<normaliser::Normalizer> realNormalizer()
{
    return std::make_unique<normaliser::Normalizer>(normaliser::test::fixtureIsWord,
                                                    normaliser::test::shippedTables(), pronunciation::phoneReader());
}

} // namespace

TEST(PhoneReader, ReadsInlinePronunciationsInTheNormaliser)
{
    struct Case
    {
        const char *name;
        QString text;
        QString spoken;
    };
    const Case cases[] = {
        {"inline pronunciations", u"Nguyen{N W IH1 N} said x{a b} and y{n ˈɪ t} z{q q}."_s,
         u"nguyen{n w ˈɪ n} said *x ( a *b ) and y{n ˈɪ t} *z ( *q *q ) ."_s},
        {"ARPAbet goes through the conversion rules", u"Say hello{HH AH0 L OW1} and butter{B AH1 T ER0}."_s,
         u"say hello{h ə l ˈoʊ} and butter{b ˈʌ ɾ ɚ} ."_s},
        {"loan word", u"My résumés are here."_s, u"my {ɹ ˈɛ z ə m ˌeɪ z} are here ."_s},
        {"stress on a consonant stays a remark", u"y{ˈn x}"_s, u"*y ( *n *x )"_s},
        {"a phone outside the inventory stays as written", u"Bach{b ˈɑː x}"_s,
         u"bach ( *b *x )"_s},
        {"an unknown ARPAbet vowel is IPA that fails", u"Moo{M UX1}"_s, u"moo ( *m *ux one )"_s},
    };
    auto n = realNormalizer();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normaliser::test::render(n->tokens(c.text)), c.spoken) << c.text.toStdString();
    }
}

TEST(PhoneReader, Probe)
{
    // Prints the reading of each line of the file named by PROBE; skipped
    // otherwise. A tool for writing cases, not a check.
    QFile f(qEnvironmentVariable("PROBE"));
    if (!f.open(QIODevice::ReadOnly))
        GTEST_SKIP();
    auto n = realNormalizer();
    for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n'))
        if (!line.isEmpty())
            std::cout << line.toStdString() << "\n    => " << normaliser::test::render(n->tokens(line)).toStdString()
                      << "\n";
}

// Every whole pattern of the rule chains, and the unit patterns built from
// the shipped units table, scanned over the corpus: spans of every group must
// equal Python 3.11 re's (scripts/gen/normaliser_rule_vectors.py). Left out
// there, and so not compared: the patterns assembled around the private-use
// marks (their pieces are covered by the sentence tests) and lone surrogates
// (Python matches them, this layer never does).
#include "normaliser/pyre.h"

#include "normalizer_support.h"
#include "printers.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::normaliser;

TEST(RulePatterns, ScanLikePythonOverTheCorpus)
{
    const QJsonObject root =
        QJsonDocument::fromJson(tolvi::test::readFixture(u"normaliser/rule_vectors.json"_s)).object();
    const QJsonArray subjects = root[u"subjects"].toArray();
    const QJsonArray cases = root[u"cases"].toArray();
    ASSERT_GE(cases.size(), 124);
    ASSERT_GE(subjects.size(), 100);

    auto n = test::makeNormalizer();
    EXPECT_EQ(n->unitNames(), root[u"unitNames"].toString());

    const qint64 limitsBefore = patternLimitCount();
    for (const QJsonValue &cv : cases) {
        const QJsonObject c = cv.toObject();
        const QString pattern = c[u"pattern"].toString();
        SCOPED_TRACE(pattern.toStdString());
        const PyRe re(pattern, {.ascii = false, .ignoreCase = c[u"flags"].toString().contains(u'i')});
        const QJsonArray scans = c[u"scans"].toArray();
        for (qsizetype k = 0; k < subjects.size(); ++k) {
            const QString s = subjects[k].toString();
            std::vector<std::vector<qsizetype>> want;
            for (const QJsonValue &m : scans[k].toArray()) {
                std::vector<qsizetype> spans;
                for (const QJsonValue &v : m.toArray())
                    spans.push_back(v.toInteger());
                want.push_back(spans);
            }
            std::vector<std::vector<qsizetype>> got;
            for (const PyMatch &m : re.finditer(s)) {
                std::vector<qsizetype> spans;
                for (int g = 0; g <= m.groupCount(); ++g) {
                    spans.push_back(m.start(g));
                    spans.push_back(m.end(g));
                }
                got.push_back(spans);
            }
            EXPECT_EQ(got, want) << s.toStdString();
        }
    }
    EXPECT_EQ(patternLimitCount(), limitsBefore);
}

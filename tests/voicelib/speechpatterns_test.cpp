// Our pattern functions against what ECMAScript itself gives over the same
// dialogue lines (vectors made by scripts/gen/speech-pattern-vectors.mjs).

#include "voicelib/stores/pronunciations.h"
#include "voicelib/stores/speakerguesses.h"

#include "common/json/json.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::voicelib;

namespace {

QStringList strings(const json::Value &v)
{
    QStringList out;
    for (const json::Value &s : v.toArray())
        out << s.toString();
    return out;
}

std::string shown(const QString &text)
{
    QString out;
    for (QChar c : text)
        out += c.unicode() < 0x20 || c.unicode() > 0x7E ? QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')) : QString(c);
    return out.toStdString();
}

// Parsed once, on first use; the references the test takes into it stay good because the static
// object lives until the program ends.
const json::Object &vectors()
{
    static const json::Object v =
        json::parseUtf8(test::readFixture(QStringLiteral("voicelib/speech-patterns.json"))).toObject();
    return v;
}

} // namespace

TEST(SpeechPatterns, GuessesUnknownSpeakersAndPronunciationsAsECMAScriptDoes)
{
    const QStringList names = strings(vectors().value(u"names"));
    const QStringList known = strings(vectors().value(u"known"));
    QList<Pronunciation> entries;
    for (const json::Value &e : vectors().value(u"pronunciations").toArray())
        entries.append({e.toObject().value(u"word").toString(), e.toObject().value(u"say").toString()});
    const Pronunciations pronunciations(entries);

    const json::Array &lines = vectors().value(u"lines").toArray();
    // Stops a short or empty vector file from passing with hardly a line compared: 31 lines is the
    // least accepted.
    ASSERT_GT(lines.size(), 30);
    for (const json::Value &line : lines) {
        const json::Object &l = line.toObject();
        const QString text = l.value(u"text").toString();
        SCOPED_TRACE(shown(text));
        QList<GuessedSpeaker> guessed;
        for (const json::Value &g : l.value(u"guess").toArray()) {
            const json::Array &t = g.toArray();
            // A guess is stored as a triple of start, end and name.
            guessed.append({int(t[0].toInt()), int(t[1].toInt()), t[2].toString()});
        }
        EXPECT_EQ(guessSpeakers(text, names), guessed);
        EXPECT_EQ(unknownSpeakers(text, known), strings(l.value(u"unknown")));
        // Compared in escaped form, so a failure names the exact code units that differ.
        EXPECT_EQ(shown(pronunciations.apply(text)), shown(l.value(u"apply").toString()));
    }
}

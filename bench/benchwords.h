#pragma once

// Word lists and a per-call timer shared by the benchmarks that compare texts
// word by word.

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>

namespace tolvi::bench {

inline const QStringList &wordVocabulary()
{
    using namespace Qt::StringLiterals;
    static const QStringList vocabulary = {
        u"the"_s,    u"salt"_s, u"road"_s,    u"ran"_s,     u"along"_s, u"marsh"_s, u"where"_s,   u"gulls"_s,
        u"turned"_s, u"over"_s, u"grey"_s,    u"water"_s,   u"and"_s,   u"she"_s,   u"kept"_s,    u"walking"_s,
        u"towards"_s, u"town"_s, u"without"_s, u"looking"_s, u"back"_s,  u"at"_s,    u"harbour"_s, u"lights."_s,
    };
    return vocabulary;
}

inline QStringList randomWords(QRandomGenerator &random, int count)
{
    const QStringList &vocabulary = wordVocabulary();
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(vocabulary[random.bounded(int(vocabulary.size()))]);
    return out;
}

// Mean seconds of one call of body over the given number of repeats.
template<typename Body>
double perCall(int repeats, Body body)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < repeats; ++i)
        body();
    return double(timer.nsecsElapsed()) / 1e9 / repeats;
}

} // namespace tolvi::bench

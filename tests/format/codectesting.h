#pragma once

// Shared by the codec tests: readable document text and a small seeded
// generator of documents for the round-trip properties.

#include "format/documenttext.h"

#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>

namespace codectest {

using namespace tolvi::format;

inline std::string show(const DocumentText &d)
{
    return debugText(d).toStdString();
}

inline ::testing::AssertionResult sameDocument(const DocumentText &actual, const DocumentText &expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n  actual:   " << show(actual) << "\n  expected: " << show(expected);
}

// Pieces chosen to hit every escape, marker and line form of both codecs.
// Trimmed by the set the codecs trim with (Unicode White_Space plus U+FEFF).
inline QString trimmedText(const QString &t)
{
    const auto space = [](QChar c) { return c.isSpace() || c == QChar(0xFEFF); };
    qsizetype b = 0;
    qsizetype e = t.size();
    while (b < e && space(t[b]))
        ++b;
    while (e > b && space(t[e - 1]))
        --e;
    return t.mid(b, e - b);
}

class Generator
{
public:
    explicit Generator(quint32 seed) : m_rng(seed) {}

    int below(int n) { return int(m_rng.bounded(n)); }
    bool chance(int percent) { return below(100) < percent; }

    QString pick(const QStringList &from) { return from[below(int(from.size()))]; }

    QString text(const QStringList &pieces, int maxPieces)
    {
        QString out;
        const int n = below(maxPieces + 1);
        for (int i = 0; i < n; ++i)
            out += pick(pieces);
        return out;
    }

    QString id(QSet<QString> &used)
    {
        static const QString digits = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz");
        for (;;) {
            QString out;
            const int n = 4 + below(9);
            for (int i = 0; i < n; ++i)
                out += digits[below(int(digits.size()))];
            if (!used.contains(out)) {
                used.insert(out);
                return out;
            }
        }
    }

private:
    QRandomGenerator m_rng;
};

} // namespace codectest

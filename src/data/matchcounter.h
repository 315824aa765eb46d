#pragma once

#include <QRegularExpression>
#include <QStringView>

namespace tolvi::data {

// Counts the matches of a regular expression in many texts from many threads
// at once, with the counts QRegularExpression::globalMatch gives. A
// QRegularExpression copies itself (one shared reference count) and allocates
// match objects for every text it is asked about; the search's workers spent
// more time fighting over that count than matching. This holds the pattern
// compiled once, read-only, and each thread brings its own Scratch.
class MatchCounter
{
public:
    // Compiled (and JIT-compiled where the platform can) from the
    // expression's pattern and pattern options, as QRegularExpression
    // compiles them.
    //
    // `literal`, when given, is the one text the expression matches, as
    // ProjectSearch::pattern makes it without whole words: one of ASCII
    // characters is then counted by a scan of the subject's code units, with
    // the same counts, which costs a search far less than the matcher's calls.
    explicit MatchCounter(const QRegularExpression &expression, const QString &literal = {});
    ~MatchCounter();
    MatchCounter(const MatchCounter &) = delete;
    MatchCounter &operator=(const MatchCounter &) = delete;

    // False when the pattern does not compile (QRegularExpression::isValid).
    bool isValid() const { return m_code != nullptr; }

    // One thread's room for matching; never shared between threads.
    class Scratch
    {
    public:
        explicit Scratch(const MatchCounter &counter);
        ~Scratch();
        Scratch(const Scratch &) = delete;
        Scratch &operator=(const Scratch &) = delete;

    private:
        friend class MatchCounter;
        void *m_matchData = nullptr;
        void *m_context = nullptr;
        void *m_jitStack = nullptr;
    };

    // The number of matches globalMatch(subject) would give: none for a
    // subject that is not valid UTF-16 (a lone surrogate) or an invalid
    // pattern.
    int count(QStringView subject, Scratch &scratch) const;

private:
    int matchAt(QStringView subject, qsizetype offset, quint32 options, Scratch &scratch) const;
    int countLiteral(QStringView subject) const;

    void *m_code = nullptr;
    // The literal's units, folded to lower case when case is ignored; empty
    // when the matcher counts.
    QString m_literal;
    bool m_caseless = false;
    bool m_crLfNewlines = false;
};

} // namespace tolvi::data

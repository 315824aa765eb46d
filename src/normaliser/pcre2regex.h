#pragma once

#include <QString>

#include <atomic>
#include <vector>

// One compiled PCRE2 (16-bit) expression with JIT, shared by the pattern layer
// and the string predicates. Internal to the normaliser.
namespace tolvi::normaliser::detail {

// Matches that gave up at a resource limit, all expressions together.
qint64 limitCount();

class Pcre2Regex
{
public:
    // Compiles with PCRE2_UTF, PCRE2_DOLLAR_ENDONLY and PCRE2_MATCH_INVALID_UTF
    // (lone surrogates never match) plus extraOptions (PCRE2_ANCHORED, ...).
    // Throws FormatError with PCRE2's message and offset; source is `source`.
    Pcre2Regex(const QString &pattern, quint32 extraOptions, const QString &source);
    ~Pcre2Regex();
    Pcre2Regex(const Pcre2Regex &) = delete;
    Pcre2Regex &operator=(const Pcre2Regex &) = delete;

    int captureCount() const { return m_captures; }
    // The group number of a named group, or -1.
    int groupNumber(QStringView name) const;

    // Looks for a match starting at or after `offset` (exactly at it when the
    // expression is anchored). On success fills `spans` with 2 * (captures + 1)
    // code-unit offsets, -1 for groups that did not take part. A resource limit
    // (match, depth, heap or JIT stack) counts as no match and is logged once.
    bool match(QStringView subject, qsizetype offset, std::vector<qsizetype> &spans) const;
    // As match(), without the offsets.
    bool matches(QStringView subject) const;

private:
    void *m_code = nullptr;
    int m_captures = 0;
    QString m_source;
    mutable std::atomic_bool m_limitLogged = false;
};

} // namespace tolvi::normaliser::detail

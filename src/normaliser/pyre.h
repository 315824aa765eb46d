#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Patterns in Python's re dialect, matched the way Python matches them, on
// PCRE2. A pattern is translated once into PCRE2 syntax (Unicode-aware \w, \d,
// \s and \b unless `ascii`; ignore-case by writing every letter as the class of
// its case variants) and compiled case-sensitively with JIT.
//
// Positions and lengths count UTF-16 code units. Lone surrogates never match
// anything, not even `.` or a negated class.
//
// Every pattern is a constant of the program, so compile errors are defects of
// the caller: the constructor throws FormatError (message and the Python-dialect
// pattern as source) or RangeError for a pattern cut short inside an escape.
//
// A PyRe is immutable apart from the anchored expressions for match() and
// fullmatch(), built on first use. Matching may run on several threads.
namespace tolvi::normaliser {

namespace detail {
class Pcre2Regex;
struct PyReShared;
} // namespace detail

struct PyReOptions
{
    bool ascii = false;
    bool ignoreCase = false;
};

class PyMatch
{
public:
    // The group's text, or none when it did not take part. Group 0 is the whole
    // match. Throws RangeError for a number outside 0..groupCount().
    std::optional<QString> group(int n = 0) const;
    // As group(), but a group that did not take part is a RangeError too.
    QString operator[](int n) const;
    // Groups 1..groupCount().
    QList<std::optional<QString>> groups() const;
    // None when the group did not take part or the pattern has no such name.
    std::optional<QString> named(QStringView name) const;
    // The template with \0..\9 replaced by group texts (a group that did not take
    // part gives nothing); every other character, a lone backslash included, is
    // copied. Throws RangeError for a reference above groupCount().
    QString expand(const QString &templateText) const;

    // Code-unit offsets of a group (whole match by default); -1 when the group
    // did not take part. Throws RangeError for a number outside 0..groupCount().
    qsizetype start(int n = 0) const;
    qsizetype end(int n = 0) const;
    int groupCount() const { return int(m_spans.size() / 2) - 1; }
    const QString &subject() const { return m_subject; }

private:
    friend class PyRe;
    friend class PyMatches;
    PyMatch(QString subject, std::vector<qsizetype> spans, std::shared_ptr<const detail::PyReShared> re);
    void checkGroup(int n) const;

    QString m_subject;
    std::vector<qsizetype> m_spans;
    std::shared_ptr<const detail::PyReShared> m_re;
};

// The matches of one scan, produced one at a time as it is walked.
class PyMatches
{
public:
    std::optional<PyMatch> next();

    class iterator
    {
    public:
        using value_type = PyMatch;
        using difference_type = std::ptrdiff_t;
        const PyMatch &operator*() const { return *m_current; }
        const PyMatch *operator->() const { return &*m_current; }
        iterator &operator++();
        bool operator==(std::default_sentinel_t) const { return !m_current; }

    private:
        friend class PyMatches;
        explicit iterator(PyMatches *owner);
        PyMatches *m_owner;
        std::optional<PyMatch> m_current;
    };
    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() { return {}; }

private:
    friend class PyRe;
    PyMatches(std::shared_ptr<const detail::PyReShared> re, QString subject);

    std::shared_ptr<const detail::PyReShared> m_re;
    QString m_subject;
    qsizetype m_offset = 0;
};

class PyRe
{
public:
    explicit PyRe(const QString &pattern, PyReOptions options = {});

    // The PCRE2 pattern that `pattern` translates into. Throws as the constructor.
    static QString translate(const QString &pattern, bool ascii = false, bool ignoreCase = false);

    const QString &translated() const;
    int groupCount() const;

    std::optional<PyMatch> search(const QString &text) const;
    // A match that begins exactly at `offset` (a look-behind still sees the text
    // before it; ^ and \A match only at 0). RangeError for an offset outside
    // 0..text.size().
    std::optional<PyMatch> match(const QString &text, qsizetype offset = 0) const;
    std::optional<PyMatch> fullmatch(const QString &text) const;
    bool hasMatch(const QString &text) const;

    // The scan: leftmost match at or after the offset, continue at its end; after
    // an empty match step one code point further. Matches never overlap, and an
    // empty match may follow a non-empty one.
    PyMatches finditer(const QString &text) const;
    // Whole-match texts of the scan (groups never change the result).
    QStringList findall(const QString &text) const;
    // Pieces between the matches of the scan, without captured groups.
    QStringList split(const QString &text) const;
    // Every match replaced; without any match the given text itself is returned.
    QString sub(const QString &text, const std::function<QString(const PyMatch &)> &replace) const;
    QString subTemplate(const QString &text, const QString &templateText) const;

private:
    std::shared_ptr<const detail::PyReShared> m_shared;
};

// How many matches, of all patterns on all threads, gave up at a resource limit
// (and so counted as no match) since the program started. The rule chains are
// tested to keep this at zero on real prose.
qint64 patternLimitCount();

// Quotes every pattern-special character: ()[]{}?*+-|^$\.&~# space tab LF CR VT FF.
QString pyEscape(const QString &text);

} // namespace tolvi::normaliser

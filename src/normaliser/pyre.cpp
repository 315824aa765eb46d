/*
 * Gives Python's re syntax and match interface on top of PCRE2. The PyRe constructor runs
 * Translator over the pattern and compiles the result for searching; match() and fullmatch() use
 * anchored forms compiled on first use. Matches and scans hold the compiled state by shared
 * pointer, so they may outlive the PyRe they came from. search, findall, split and sub all step
 * through PyMatches::next(), which keeps the offset and deals with empty matches. Translator
 * counts code points, whereas match offsets are UTF-16 code units.
 */
#include "pyre.h"

#include "pcre2regex.h"
#include "pyerrors.h"
#include "unicodetables.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::normaliser {

namespace detail {

// State shared by a PyRe and the matches made from it. source, translated and search are set
// before it is shared; the two lazy expressions are mutable and guarded by their once_flags, so
// const use from several threads builds each one once.
struct PyReShared
{
    QString source;     // the Python-dialect pattern
    QString translated; // its PCRE2 form
    std::unique_ptr<Pcre2Regex> search;
    mutable std::once_flag anchoredOnce, fullOnce;
    mutable std::unique_ptr<Pcre2Regex> anchored, full;

    const Pcre2Regex &anchoredRegex() const
    {
        // If compiling throws, the flag stays unset and the next call tries again.
        std::call_once(anchoredOnce, [this] { anchored = std::make_unique<Pcre2Regex>(translated, PCRE2_ANCHORED, source); });
        return *anchored;
    }
    const Pcre2Regex &fullRegex() const
    {
        std::call_once(fullOnce, [this] {
            // The group makes "$" apply to the whole pattern: "a|ab" becomes "(?:a|ab)$", which on
            // "ab" drops the first branch and takes the second. Without it "$" would bind to the
            // last branch only. Being non-capturing, it leaves the group numbers as they are in
            // the search form.
            full = std::make_unique<Pcre2Regex>(u"(?:"_s + translated + u")$"_s, PCRE2_ANCHORED, source);
        });
        return *full;
    }
};

} // namespace detail

namespace {

void appendCodePoint(QString &out, char32_t c)
{
    if (c > 0xFFFF) {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    } else {
        out.append(QChar(char16_t(c)));
    }
}

std::vector<char32_t> toVector(const detail::CodePoints &cps)
{
    return std::vector<char32_t>(cps.begin(), cps.end());
}

bool isHexDigit(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAsciiLetter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Translates Python re syntax into PCRE2 syntax in one pass over the code
// points of the pattern (so every index counts code points).
class Translator
{
public:
    Translator(const QString &pattern, bool ascii, bool ignoreCase)
        : m_source(pattern), m_p(toVector(detail::codePoints(pattern))), m_ascii(ascii), m_ignoreCase(ignoreCase),
          m_word(ascii ? u"A-Za-z0-9_"_s : u"\\p{L}\\p{N}_"_s),
          m_space(ascii ? u"\\t-\\r "_s
                        : u"\\t-\\r\\x1c-\\x20\\x85\\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000"_s)
    {
    }

    // Each branch writes its output and moves m_i past what it read. m_quant is saved and cleared
    // first, so a branch sets it only when the next character may not be a plain quantifier. In
    // "a+?" the 'a' leaves 0, '+' sets 1 and '?' sees 1 and sets 2; one more '?' is then refused
    // as a multiple repeat.
    QString run()
    {
        while (m_i < m_p.size()) {
            const char32_t c = m_p[m_i];
            const int quantBefore = m_quant;
            m_quant = 0;
            switch (c) {
            case '$':
                // The expressions are compiled with PCRE2_DOLLAR_ENDONLY, where "$" means the very
                // end. Python's "$" also matches before a final newline, so "b$" has to find the b
                // in "ab\n"; the look-ahead allows for that without consuming the newline.
                m_out += u"(?=\\n?$)"_s;
                m_quant = -1; // an anchor, which Python does not repeat
                ++m_i;
                break;
            case '(':
                if (group())
                    m_quant = -1;
                break;
            case ')':
                m_out += u')';
                // Brings back the case mode that was in force before the group opened, which
                // matters after "(?-i:". With no group open the ')' is still written, and PCRE2
                // refuses it when the pattern is compiled.
                if (!m_stack.empty()) {
                    m_ignoreCase = m_stack.back();
                    m_stack.pop_back();
                }
                ++m_i;
                break;
            case '*':
            case '+':
            case '?':
                // A quantifier may be followed by one '?' (non-greedy); anything
                // more would be possessive or a double repeat, which Python's
                // older dialect and this layer refuse. With nothing before it,
                // PCRE2 would read "(*" as the start of one of its verbs.
                if (quantBefore < 0)
                    fail(u"nothing to repeat"_s);
                if (c == '?' && quantBefore == 1)
                    m_quant = 2;
                else if (quantBefore != 0)
                    fail(u"multiple repeat"_s);
                else
                    m_quant = 1;
                m_out += QChar(char16_t(c));
                ++m_i;
                break;
            case '^':
                m_out += u'^';
                m_quant = -1;
                ++m_i;
                break;
            case '|':
                m_out += u'|';
                m_quant = -1;
                ++m_i;
                break;
            case '.':
                // Spelled out as a class because PCRE2's own dot depends on the newline convention
                // it was built with.
                m_out += u"[^\\n]"_s;
                ++m_i;
                break;
            case '[':
                charClass();
                break;
            case '\\':
                escape();
                break;
            case '{':
                if (brace()) {
                    if (quantBefore < 0)
                        fail(u"nothing to repeat"_s);
                    if (quantBefore != 0)
                        fail(u"multiple repeat"_s);
                    m_quant = 1;
                }
                break;
            case '}':
                m_out += u"\\}"_s;
                ++m_i;
                break;
            default:
                literal(c);
                ++m_i;
            }
        }
        // Every opened group pushed one entry and every ')' popped one, so what remains is the
        // groups never closed.
        if (!m_stack.empty())
            fail(u"unbalanced parenthesis"_s);
        return m_out;
    }

private:
    [[noreturn]] void fail(const QString &message) const { throw FormatError(message, m_source); }

    [[noreturn]] void cutShort() const
    {
        throw RangeError(u"the pattern ends inside an escape or group reference: "_s + m_source);
    }

    // Members of c's case class that count in this mode; empty when none.
    std::vector<char32_t> caseMembers(char32_t c) const
    {
        std::vector<char32_t> out;
        if (m_ascii && c >= 128)
            return out;
        // In ASCII mode a member outside ASCII is dropped, so an ASCII letter can only match ASCII
        // forms of itself.
        for (char32_t m : caseClasses().of(c))
            if (!m_ascii || m < 128)
                out.push_back(m);
        return out;
    }

    // Writes one code point so that it has no special meaning inside brackets. A '-' that forms a
    // range is written by charClass() itself, and '[' is escaped because PCRE2 would read "[:" as
    // the start of a POSIX class name.
    void classMember(char32_t c)
    {
        switch (c) {
        case '\\':
        case ']':
        case '-':
        case '[':
        case '^':
            m_out += u'\\';
            appendCodePoint(m_out, c);
            break;
        case '\n':
            m_out += u"\\n"_s;
            break;
        case '\r':
            m_out += u"\\r"_s;
            break;
        default:
            appendCodePoint(m_out, c);
        }
    }

    void literal(char32_t c)
    {
        // Case is ignored by writing out the alternatives, so a letter whose class is a and A
        // becomes a bracket with both. PCRE2's caseless option is not used, which lets the mode
        // change from group to group and keeps the choice of partners with caseClasses().
        if (m_ignoreCase) {
            const std::vector<char32_t> members = caseMembers(c);
            if (members.size() >= 2) {
                m_out += u'[';
                for (char32_t m : members)
                    classMember(m);
                m_out += u']';
                return;
            }
        }
        // The test for c < 128 has to come before the cast: U+10024 cut to 16 bits is 0x24, the
        // dollar sign, and would be written as the wrong character.
        if (c < 128 && QStringView(u"^$\\.*+?()[]{}|/").contains(QChar(char16_t(c)))) {
            m_out += u'\\';
            m_out += QChar(char16_t(c));
        } else if (c == '\n') {
            m_out += u"\\n"_s;
        } else if (c == '\r') {
            m_out += u"\\r"_s;
        } else {
            appendCodePoint(m_out, c);
        }
    }

    // Stops at the end of the pattern, so the result may be shorter than asked for; the prefix
    // tests in group() then simply fail.
    QString textAt(size_t from, size_t count) const
    {
        QString s;
        for (size_t k = from; k < m_p.size() && k < from + count; ++k)
            appendCodePoint(s, m_p[k]);
        return s;
    }

    // True when a group was opened (a back-reference opens none).
    bool group()
    {
        if (m_i + 1 >= m_p.size() || m_p[m_i + 1] != '?') {
            m_out += u'(';
            m_stack.push_back(m_ignoreCase);
            ++m_i;
            return true;
        }
        // Five code points hold the longest prefix tested below, "(?-i:".
        const QString head = textAt(m_i, 5);
        for (const char16_t *plain : {u"(?:", u"(?=", u"(?!", u"(?<=", u"(?<!"}) {
            const QStringView prefix(plain);
            if (head.startsWith(prefix)) {
                m_out += prefix;
                m_stack.push_back(m_ignoreCase);
                m_i += size_t(prefix.size());
                return true;
            }
        }
        // Python's "(?P<name>" becomes "(?<name>". The name is copied up to and including '>', and
        // run() then goes on with the body. If the pattern ends before '>', the entry pushed here
        // makes run() report an unbalanced parenthesis.
        if (head.startsWith(u"(?P<")) {
            m_out += u"(?<"_s;
            m_i += 4;
            while (m_i < m_p.size()) {
                const char32_t c = m_p[m_i++];
                appendCodePoint(m_out, c);
                if (c == '>')
                    break;
            }
            m_stack.push_back(m_ignoreCase);
            return true;
        }
        // "(?P=q)" becomes "\k<q>". The whole reference is consumed here with its ')', so nothing
        // is pushed on the stack, and the false result leaves m_quant at 0 so that the reference
        // can be repeated.
        if (head.startsWith(u"(?P=")) {
            size_t close = m_i + 4;
            while (close < m_p.size() && m_p[close] != ')')
                ++close;
            if (close >= m_p.size())
                cutShort();
            m_out += u"\\k<"_s + textAt(m_i + 4, close - m_i - 4) + u'>';
            m_i = close + 1;
            return false;
        }
        if (head.startsWith(u"(?-i:")) {
            m_out += u"(?:"_s;
            // The outer mode is pushed before it is switched off; the matching ')' restores it.
            m_stack.push_back(m_ignoreCase);
            m_ignoreCase = false;
            m_i += 5;
            return true;
        }
        fail(u"unsupported group "_s + head);
    }

    // Reads `count` hex digits after the index; the index moves past them.
    char32_t hex(int count)
    {
        // Too few characters left is a RangeError, whereas a character that is not a hex digit is
        // a FormatError.
        if (m_i + size_t(count) > m_p.size())
            cutShort();
        char32_t value = 0;
        const QString digits = textAt(m_i, size_t(count));
        for (int k = 0; k < count; ++k) {
            const char32_t d = m_p[m_i + size_t(k)];
            if (!isHexDigit(d))
                fail(u"invalid hexadecimal number "_s + digits);
            // Setting bit 0x20 turns 'A' to 'F' into lower case, so 'F' gives 0x66 - 0x61 + 10 =
            // 15. For "41" the value goes from 4 to 4 * 16 + 1 = 65. Eight digits just fill the 32
            // bits.
            value = value * 16 + char32_t(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
        }
        m_i += size_t(count);
        return value;
    }

    void escape()
    {
        if (m_i + 1 >= m_p.size())
            fail(u"bad escape at end"_s);
        const char32_t e = m_p[m_i + 1];
        m_i += 2;
        switch (e) {
        case 'd':
            m_out += m_ascii ? u"[0-9]"_s : u"[\\p{Nd}]"_s;
            return;
        case 'D':
            m_out += m_ascii ? u"[^0-9]"_s : u"[^\\p{Nd}]"_s;
            return;
        case 'w':
            m_out += u'[' + m_word + u']';
            return;
        case 'W':
            m_out += u"[^"_s + m_word + u']';
            return;
        case 's':
            m_out += u'[' + m_space + u']';
            return;
        case 'S':
            m_out += u"[^"_s + m_space + u']';
            return;
        case 'b':
        case 'B': {
            m_quant = -1;
            // The boundary is built from the same class body as \w, so the two agree in both
            // modes; PCRE2's own \b would use its own idea of a word character. The first branch
            // of \b is the end of a word, the second its start.
            const QString w = u'[' + m_word + u']';
            m_out += e == 'b' ? u"(?:(?<="_s + w + u")(?!"_s + w + u")|(?<!"_s + w + u")(?="_s + w + u"))"_s
                              : u"(?:(?<="_s + w + u")(?="_s + w + u")|(?<!"_s + w + u")(?!"_s + w + u"))"_s;
            return;
        }
        case 'A':
            // Multi-line mode is never set, so "^" holds only at the start of the whole text, even
            // when matching begins at a later offset.
            m_out += u'^';
            m_quant = -1;
            return;
        case 'Z':
            // A bare "$" is strict under PCRE2_DOLLAR_ENDONLY, unlike the form written for
            // Python's "$" in run().
            m_out += u'$';
            m_quant = -1;
            return;
        case 'n':
        case 't':
        case 'r':
        case 'f':
            m_out += u'\\';
            m_out += QChar(char16_t(e));
            return;
        case 'v':
            // PCRE2's \v is the vertical-space class, not the one character.
            m_out += u"\\x{0b}"_s;
            return;
        case '0':
            m_out += u"\\x{00}"_s;
            return;
        case 'x':
            literal(hex(2));
            return;
        case 'u':
            literal(hex(4));
            return;
        case 'U':
            literal(hex(8));
            return;
        default:
            break;
        }
        if (e >= '1' && e <= '9') {
            // One digit only; braces keep a following digit out of the reference.
            m_out += u"\\g{"_s + QChar(char16_t(e)) + u'}';
            return;
        }
        // Letters not handled above are refused, since PCRE2 gives several of them meanings of its
        // own, such as \K or \R. Other characters stand for themselves, and literal() escapes them
        // again where needed.
        if (isAsciiLetter(e))
            fail(u"unsupported escape \\"_s + QChar(char16_t(e)));
        literal(e);
    }

    // One class item that is a code point; the index moves past it.
    char32_t classCodePoint(bool upperEnd)
    {
        const char32_t c = m_p[m_i];
        if (c != '\\') {
            ++m_i;
            return c;
        }
        if (m_i + 1 >= m_p.size())
            cutShort();
        const char32_t e = m_p[m_i + 1];
        m_i += 2;
        switch (e) {
        case 'x':
            return hex(2);
        case 'u':
            return hex(4);
        case 'U':
            return hex(8);
        default:
            break;
        }
        if (upperEnd)
            return e;
        switch (e) {
        case 'n':
            return '\n';
        case 't':
            return '\t';
        case 'r':
            return '\r';
        case 'f':
            return '\f';
        case 'v':
            return '\v';
        default:
            return e;
        }
    }

    void charClass()
    {
        ++m_i;
        bool negated = false;
        if (m_i < m_p.size() && m_p[m_i] == '^') {
            negated = true;
            ++m_i;
        }
        // Single characters and ranges are gathered as pairs, shorthand bodies in trailer, which
        // is written last so that a body cannot end up beside a range hyphen. In ASCII mode
        // "[\w.-]" becomes "[.\-A-Za-z0-9_]": the '-' stands before ']' and is therefore a plain
        // character.
        std::vector<std::pair<char32_t, char32_t>> pairs;
        QString trailer;
        bool first = true;
        while (true) {
            if (m_i >= m_p.size())
                fail(u"unterminated class"_s);
            const char32_t c = m_p[m_i];
            // A ']' in first place, also after '^', is a member and does not close the class, so
            // "[]a]" matches either character.
            if (c == ']' && !first)
                break;
            first = false;
            if (c == '\\' && m_i + 1 < m_p.size()) {
                const char32_t e = m_p[m_i + 1];
                if (e == 'w' || e == 'd' || e == 's') {
                    trailer += e == 'w' ? m_word : e == 's' ? m_space : (m_ascii ? u"0-9"_s : u"\\p{Nd}"_s);
                    m_i += 2;
                    continue;
                }
                if (e == 'W' || e == 'D' || e == 'S' || e == 'b' || e == 'B')
                    fail(u"unsupported class escape \\"_s + QChar(char16_t(e)));
            }
            const char32_t lo = classCodePoint(false);
            if (m_i + 1 < m_p.size() && m_p[m_i] == '-' && m_p[m_i + 1] != ']') {
                ++m_i;
                pairs.emplace_back(lo, classCodePoint(true));
            } else {
                pairs.emplace_back(lo, lo);
            }
        }
        ++m_i; // the closing ]
        if (m_ignoreCase) {
            std::vector<char32_t> gathered;
            for (const auto &[lo, hi] : pairs) {
                // A range spanning more than 1025 code points gets no case partners and stays as
                // written, which bounds the work below. A reversed range is skipped too and is
                // left for PCRE2 to refuse.
                if (hi < lo || hi - lo > 1024)
                    continue;
                // The counter is 64 bits wide because \U can give an upper end of 0xFFFFFFFF,
                // where a 32-bit counter would wrap to 0 and the loop would not end.
                for (quint64 c = lo; c <= hi; ++c)
                    for (char32_t m : caseMembers(char32_t(c)))
                        if (std::find(gathered.begin(), gathered.end(), m) == gathered.end())
                            gathered.push_back(m);
            }
            // Appended after the loop over pairs, since growing the vector during it would
            // invalidate the iteration. The written ranges stay, and repeats do no harm in a
            // class.
            for (char32_t m : gathered)
                pairs.emplace_back(m, m);
        }
        m_out += negated ? u"[^"_s : u"["_s;
        for (const auto &[lo, hi] : pairs) {
            classMember(lo);
            if (hi != lo) {
                m_out += u'-';
                classMember(hi);
            }
        }
        m_out += trailer + u']';
    }

    // True when the brace formed a quantifier.
    bool brace()
    {
        size_t k = m_i + 1;
        QString inner;
        while (k < m_p.size() && ((m_p[k] >= '0' && m_p[k] <= '9') || m_p[k] == ','))
            inner += QChar(char16_t(m_p[k++]));
        // "{3}", "{2,}" and "{2,5}" are quantifiers, and "{,4}" is written as "{0,4}" because
        // PCRE2 releases differ in how they read a missing minimum. "{}", "{,}", "{1,2,3}" and
        // "{a}" are plain text: only the brace is consumed, and run() reads the rest as usual.
        if (k < m_p.size() && m_p[k] == '}' && !inner.isEmpty() && inner != u","_s && inner.count(u',') <= 1) {
            m_out += u'{' + (inner.startsWith(u',') ? u"0"_s : QString()) + inner + u'}';
            m_i = k + 1;
            return true;
        }
        m_out += u"\\{"_s;
        ++m_i;
        return false;
    }

    QString m_source;
    std::vector<char32_t> m_p;
    bool m_ascii;
    bool m_ignoreCase;
    QString m_word;  // class body of \w
    QString m_space; // class body of \s
    // The case mode outside each open group, innermost last.
    std::vector<bool> m_stack;
    size_t m_i = 0;
    QString m_out;
    // -1 where nothing can be repeated (start, group opening, '|'), 1 right
    // after a quantifier, 2 after its non-greedy '?', else 0.
    int m_quant = -1;
};

} // namespace

// --- PyMatch ---------------------------------------------------------------

PyMatch::PyMatch(QString subject, std::vector<qsizetype> spans, std::shared_ptr<const detail::PyReShared> re)
    : m_subject(std::move(subject)), m_spans(std::move(spans)), m_re(std::move(re))
{
}

void PyMatch::checkGroup(int n) const
{
    if (n < 0 || n > groupCount())
        throw RangeError(u"no group %1 in a pattern with %2 groups"_s.arg(n).arg(groupCount()));
}

std::optional<QString> PyMatch::group(int n) const
{
    checkGroup(n);
    // Group n occupies entries 2n and 2n + 1. A start of -1 means that the group took no part,
    // which callers can tell from a group that matched the empty string.
    const qsizetype s = m_spans[size_t(n) * 2], e = m_spans[size_t(n) * 2 + 1];
    if (s < 0)
        return std::nullopt;
    return m_subject.mid(s, e - s);
}

QString PyMatch::operator[](int n) const
{
    std::optional<QString> g = group(n);
    if (!g)
        throw RangeError(u"group %1 did not take part in the match"_s.arg(n));
    return *g;
}

QList<std::optional<QString>> PyMatch::groups() const
{
    QList<std::optional<QString>> out;
    for (int n = 1; n <= groupCount(); ++n)
        out.append(group(n));
    return out;
}

std::optional<QString> PyMatch::named(QStringView name) const
{
    // Asking the search expression is right for every kind of match, as the anchored forms number
    // their groups alike. An unknown name gives the same empty result as a group that took no
    // part.
    const int n = m_re->search->groupNumber(name);
    if (n < 0)
        return std::nullopt;
    return group(n);
}

// Replaces a backslash and one digit by that group, so "\12" is group 1 followed by '2' and "\0"
// is the whole match. A group that took no part adds nothing, a number above the group count
// throws RangeError, and other backslashes are copied unchanged.
QString PyMatch::expand(const QString &templateText) const
{
    QString out;
    for (qsizetype i = 0; i < templateText.size(); ++i) {
        const QChar c = templateText[i];
        if (c == u'\\' && i + 1 < templateText.size() && templateText[i + 1] >= u'0' && templateText[i + 1] <= u'9') {
            out += group(templateText[i + 1].unicode() - '0').value_or(QString());
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// The offset is in code units, and -1 for a group that took no part; only a number outside the
// pattern's groups throws.
qsizetype PyMatch::start(int n) const
{
    checkGroup(n);
    return m_spans[size_t(n) * 2];
}

qsizetype PyMatch::end(int n) const
{
    checkGroup(n);
    return m_spans[size_t(n) * 2 + 1];
}

// --- PyMatches -------------------------------------------------------------

PyMatches::PyMatches(std::shared_ptr<const detail::PyReShared> re, QString subject)
    : m_re(std::move(re)), m_subject(std::move(subject))
{
}

std::optional<PyMatch> PyMatches::next()
{
    // An offset equal to the size is still tried, because an empty match can stand at the end of
    // the text. After a failed search the offset is set beyond that, so later calls return at
    // once.
    if (m_offset > m_subject.size())
        return std::nullopt;
    std::vector<qsizetype> spans;
    if (!m_re->search->match(m_subject, m_offset, spans)) {
        m_offset = m_subject.size() + 1;
        return std::nullopt;
    }
    const qsizetype start = spans[0], end = spans[1];
    m_offset = end;
    // An empty match must move the offset on or the same one would be found for ever. "x*" on "ab"
    // matches at 0, 1 and 2; the offset then becomes 3 and the scan ends. A surrogate pair is
    // stepped over whole, so that no search starts in its middle.
    if (start == end) {
        const bool pair = end + 1 < m_subject.size() && m_subject[end].isHighSurrogate()
            && m_subject[end + 1].isLowSurrogate();
        m_offset += pair ? 2 : 1;
    }
    return PyMatch(m_subject, std::move(spans), m_re);
}

// The first match is fetched here. The position belongs to the PyMatches, so iterators over one
// owner share a single pass, and the owner must outlive them.
PyMatches::iterator::iterator(PyMatches *owner) : m_owner(owner), m_current(owner->next())
{
}

PyMatches::iterator &PyMatches::iterator::operator++()
{
    m_current = m_owner->next();
    return *this;
}

// --- PyRe ------------------------------------------------------------------

PyRe::PyRe(const QString &pattern, PyReOptions options)
{
    auto shared = std::make_shared<detail::PyReShared>();
    shared->source = pattern;
    shared->translated = Translator(pattern, options.ascii, options.ignoreCase).run();
    // Compiled at once, so that a bad pattern throws here and not at its first use; the error
    // carries the Python pattern as its source.
    shared->search = std::make_unique<detail::Pcre2Regex>(shared->translated, 0, pattern);
    m_shared = std::move(shared);
}

QString PyRe::translate(const QString &pattern, bool ascii, bool ignoreCase)
{
    return Translator(pattern, ascii, ignoreCase).run();
}

const QString &PyRe::translated() const
{
    return m_shared->translated;
}

int PyRe::groupCount() const
{
    return m_shared->search->captureCount();
}

std::optional<PyMatch> PyRe::search(const QString &text) const
{
    return finditer(text).next();
}

std::optional<PyMatch> PyRe::match(const QString &text, qsizetype offset) const
{
    // An offset equal to the size is valid and can give an empty match. The whole text is handed
    // on with the offset, not a cut piece, so look-behinds still see what precedes it.
    if (offset < 0 || offset > text.size())
        throw RangeError(u"start offset %1 is outside a text of %2 code units"_s.arg(offset).arg(text.size()));
    std::vector<qsizetype> spans;
    if (!m_shared->anchoredRegex().match(text, offset, spans))
        return std::nullopt;
    return PyMatch(text, std::move(spans), m_shared);
}

std::optional<PyMatch> PyRe::fullmatch(const QString &text) const
{
    std::vector<qsizetype> spans;
    if (!m_shared->fullRegex().match(text, 0, spans))
        return std::nullopt;
    return PyMatch(text, std::move(spans), m_shared);
}

bool PyRe::hasMatch(const QString &text) const
{
    std::vector<qsizetype> spans;
    return m_shared->search->match(text, 0, spans);
}

PyMatches PyRe::finditer(const QString &text) const
{
    return PyMatches(m_shared, text);
}

QStringList PyRe::findall(const QString &text) const
{
    QStringList out;
    PyMatches scan = finditer(text);
    // Group 0 takes part in every match, so the dereference holds. The whole match is listed even
    // when the pattern has groups, where Python would list the groups.
    while (std::optional<PyMatch> m = scan.next())
        out.append(*m->group(0));
    return out;
}

QStringList PyRe::split(const QString &text) const
{
    QStringList out;
    qsizetype last = 0;
    PyMatches scan = finditer(text);
    // Every match ends one piece, so n matches give n + 1 pieces: "," on "a,,b," gives "a", "",
    // "b" and "". Captured groups are not added to the list.
    while (std::optional<PyMatch> m = scan.next()) {
        out.append(text.mid(last, m->start() - last));
        last = m->end();
    }
    out.append(text.mid(last));
    return out;
}

// Copies the text between matches and puts the callback's result in place of each one. The scan
// runs over the original text, so inserted text is never searched again.
QString PyRe::sub(const QString &text, const std::function<QString(const PyMatch &)> &replace) const
{
    QString out;
    qsizetype last = 0;
    bool any = false;
    PyMatches scan = finditer(text);
    while (std::optional<PyMatch> m = scan.next()) {
        any = true;
        out += QStringView(text).mid(last, m->start() - last);
        out += replace(*m);
        last = m->end();
    }
    if (!any)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

QString PyRe::subTemplate(const QString &text, const QString &templateText) const
{
    return sub(text, [&templateText](const PyMatch &m) { return m.expand(templateText); });
}

qint64 patternLimitCount()
{
    return detail::limitCount();
}

QString pyEscape(const QString &text)
{
    // None of these is a letter or digit, so Translator::escape() passes each on to literal() and
    // the escaped text matches itself, blanks and line breaks included.
    static constexpr QStringView special = u"()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        if (special.contains(c))
            out += u'\\';
        out += c;
    }
    return out;
}

} // namespace tolvi::normaliser

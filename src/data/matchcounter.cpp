#include "matchcounter.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <bit>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvi::data {

namespace {

quint32 compileOptions(QRegularExpression::PatternOptions options)
{
    quint32 out = PCRE2_UTF;
    if (options & QRegularExpression::CaseInsensitiveOption)
        out |= PCRE2_CASELESS;
    if (options & QRegularExpression::DotMatchesEverythingOption)
        out |= PCRE2_DOTALL;
    if (options & QRegularExpression::MultilineOption)
        out |= PCRE2_MULTILINE;
    if (options & QRegularExpression::ExtendedPatternSyntaxOption)
        out |= PCRE2_EXTENDED;
    if (options & QRegularExpression::InvertedGreedinessOption)
        out |= PCRE2_UNGREEDY;
    if (options & QRegularExpression::DontCaptureOption)
        out |= PCRE2_NO_AUTO_CAPTURE;
    if (options & QRegularExpression::UseUnicodePropertiesOption)
        out |= PCRE2_UCP;
    return out;
}

pcre2_code *code(void *p) { return static_cast<pcre2_code *>(p); }

// The unit a caseless match compares for `u`: ASCII letters in lower case,
// and the two letters beyond ASCII that fold to one (KELVIN SIGN to "k", LONG
// S to "s") as theirs; any other unit beyond ASCII can never equal an ASCII
// one, and gives one no literal holds.
char16_t folded(char16_t u)
{
    if (u < 128)
        return u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u;
    if (u == 0x212A)
        return u'k';
    if (u == 0x017F)
        return u's';
    return 0xFFFF;
}

// The units that fold to the folded unit `c`.
struct Cases
{
    char16_t lower;
    char16_t upper;
    char16_t beyond;
#if defined(__SSE2__)
    // The two cases of an ASCII letter differ in one bit (0x20), which no
    // other unit sets to make that letter, so one compare takes both.
    __m128i setBit = _mm_set1_epi16(short(lower != upper ? 0x20 : 0));
    __m128i lowerUnits = _mm_set1_epi16(short(lower));
    __m128i beyondUnits = _mm_set1_epi16(short(beyond));

    // All ones in each of the eight units of `v` that is one of them; the
    // unit beyond ASCII only when `withBeyond`.
    template <bool withBeyond>
    __m128i in(__m128i v) const
    {
        const __m128i cases = _mm_cmpeq_epi16(_mm_or_si128(v, setBit), lowerUnits);
        if constexpr (withBeyond)
            return _mm_or_si128(cases, _mm_cmpeq_epi16(v, beyondUnits));
        return cases;
    }
#endif
};

Cases casesOf(char16_t c)
{
    const char16_t upper = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
    const char16_t beyond = c == u'k' ? char16_t(0x212A) : c == u's' ? char16_t(0x017F) : c;
    return {c, upper, beyond};
}

// Whether any unit of `s` is half of a surrogate pair: text without one is
// valid UTF-16, which most text is.
bool holdsSurrogates(QStringView s)
{
    const char16_t *units = s.utf16();
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(short(0xF800));
    const __m128i half = _mm_set1_epi16(short(0xD800));
    for (; i + 8 <= s.size(); i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), half)))
            return true;
    }
#endif
    for (; i < s.size(); ++i)
        if ((units[i] & 0xF800) == 0xD800)
            return true;
    return false;
}

bool isAscii(QStringView s)
{
    for (const QChar c : s)
        if (c.unicode() >= 128)
            return false;
    return true;
}

} // namespace

MatchCounter::MatchCounter(const QRegularExpression &expression, const QString &literal)
{
    if (!literal.isEmpty() && isAscii(literal)) {
        m_caseless = expression.patternOptions() & QRegularExpression::CaseInsensitiveOption;
        m_literal = literal;
        if (m_caseless)
            for (QChar &c : m_literal)
                c = QChar(folded(c.unicode()));
    }
    const QString pattern = expression.pattern();
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code *compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()), PCRE2_SIZE(pattern.size()),
                                         compileOptions(expression.patternOptions()), &error, &errorOffset, nullptr);
    if (!compiled)
        return;
    // Without JIT (a platform that has none) the interpreter gives the same
    // matches, only slower.
    pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
    quint32 newline = 0;
    if (pcre2_pattern_info(compiled, PCRE2_INFO_NEWLINE, &newline) != 0)
        pcre2_config(PCRE2_CONFIG_NEWLINE, &newline);
    m_crLfNewlines = newline == PCRE2_NEWLINE_CRLF || newline == PCRE2_NEWLINE_ANY || newline == PCRE2_NEWLINE_ANYCRLF;
    m_code = compiled;
}

MatchCounter::~MatchCounter()
{
    pcre2_code_free(code(m_code));
}

MatchCounter::Scratch::Scratch(const MatchCounter &counter)
{
    if (!counter.m_code)
        return;
    m_matchData = pcre2_match_data_create_from_pattern(code(counter.m_code), nullptr);
    m_context = pcre2_match_context_create(nullptr);
    if (!m_matchData || !m_context)
        throw std::bad_alloc();
}

MatchCounter::Scratch::~Scratch()
{
    pcre2_match_data_free(static_cast<pcre2_match_data *>(m_matchData));
    pcre2_match_context_free(static_cast<pcre2_match_context *>(m_context));
    pcre2_jit_stack_free(static_cast<pcre2_jit_stack *>(m_jitStack));
}

int MatchCounter::matchAt(QStringView subject, qsizetype offset, quint32 options, Scratch &scratch) const
{
    auto *data = static_cast<pcre2_match_data *>(scratch.m_matchData);
    auto *context = static_cast<pcre2_match_context *>(scratch.m_context);
    const auto run = [&] {
        return pcre2_match(code(m_code), reinterpret_cast<PCRE2_SPTR>(subject.utf16()), PCRE2_SIZE(subject.size()),
                           PCRE2_SIZE(offset), options, data, context);
    };
    int result = run();
    // A pattern that needs more than the default JIT stack gets a larger one
    // of this thread's own, as QRegularExpression gives it.
    if (result == PCRE2_ERROR_JIT_STACKLIMIT && !scratch.m_jitStack) {
        scratch.m_jitStack = pcre2_jit_stack_create(32 * 1024, 512 * 1024, nullptr);
        if (scratch.m_jitStack) {
            pcre2_jit_stack_assign(context, nullptr, scratch.m_jitStack);
            result = run();
        }
    }
    return result;
}

int MatchCounter::countLiteral(QStringView subject) const
{
    const qsizetype n = m_literal.size();
    const qsizetype size = subject.size();
    const char16_t *units = subject.utf16();
    const char16_t *literal = reinterpret_cast<const char16_t *>(m_literal.utf16());
    int matches = 0;
    // Whether the subject may hold half of a surrogate pair; text without one
    // is valid UTF-16, which most text is.
    bool surrogates = true;
    if (!m_caseless) {
        for (qsizetype at = subject.indexOf(m_literal); at >= 0; at = subject.indexOf(m_literal, at + n))
            ++matches;
    } else {
        // Candidates are the places of the first unit's cases; each is then
        // compared unit by unit. Matches do not overlap, as the matcher's do
        // not: none is looked for before `resume`.
        const Cases first = casesOf(literal[0]);
        qsizetype resume = 0;
        const auto tryAt = [&](qsizetype place) {
            if (place < resume || place + n > size)
                return;
            qsizetype j = 1;
            while (j < n && folded(units[place + j]) == literal[j])
                ++j;
            if (j == n) {
                ++matches;
                resume = place + n;
            }
        };
        qsizetype at = 0;
#if defined(__SSE2__)
        // Eight places at a time, kept where the first unit and (for a
        // longer literal) the second can start a match.
        const qsizetype shift = n > 1 ? 1 : 0;
        const Cases second = casesOf(literal[shift]);
        // The same pass looks for halves of surrogate pairs; the places it
        // skips lie inside matches, which hold none.
        const __m128i high = _mm_set1_epi16(short(0xF800));
        const __m128i half = _mm_set1_epi16(short(0xD800));
        __m128i halves = _mm_setzero_si128();
        const auto scan = [&]<bool withBeyond>() {
            for (; at + 8 + shift <= size; at = std::max(at + 8, resume)) {
                const __m128i one = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + at));
                const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + at + shift));
                halves = _mm_or_si128(halves, _mm_cmpeq_epi16(_mm_and_si128(one, high), half));
                unsigned mask = unsigned(_mm_movemask_epi8(
                    _mm_and_si128(first.in<withBeyond>(one), second.in<withBeyond>(two))));
                while (mask) {
                    const int bit = std::countr_zero(mask);
                    mask &= ~(3u << bit); // both bytes of the unit
                    tryAt(at + bit / 2);
                }
            }
        };
        if (first.beyond != first.lower || second.beyond != second.lower)
            scan.template operator()<true>();
        else
            scan.template operator()<false>();
        surrogates = _mm_movemask_epi8(halves) != 0;
#else
        surrogates = false;
#endif
        for (; at < size; ++at) {
            const char16_t u = units[at];
            surrogates |= (u & 0xF800) == 0xD800;
            if (u == first.lower || u == first.upper || u == first.beyond)
                tryAt(at);
        }
    }
    // The matcher refuses a subject that is not valid UTF-16 and counts
    // nothing in it; only a subject with matches needs the look.
    if (matches > 0 && surrogates && holdsSurrogates(subject) && !subject.isValidUtf16())
        return 0;
    return matches;
}

int MatchCounter::count(QStringView subject, Scratch &scratch) const
{
    if (!m_code)
        return 0;
    if (!m_literal.isEmpty())
        return countLiteral(subject);
    const qsizetype length = subject.size();
    const char16_t *units = subject.utf16();
    int matches = 0;
    qsizetype offset = 0;
    // The first match checks the subject for valid UTF-16; the later ones
    // look at a subject already checked.
    quint32 check = 0;
    for (;;) {
        int result = matchAt(subject, offset, check, scratch);
        const PCRE2_SIZE *span = pcre2_get_ovector_pointer(static_cast<pcre2_match_data *>(scratch.m_matchData));
        if (result <= 0)
            return matches;
        ++matches;
        check = PCRE2_NO_UTF_CHECK;
        offset = qsizetype(span[1]);
        if (span[0] != span[1])
            continue;
        // After an empty match: a non-empty one at the same place, or else
        // the next match one character further on.
        result = matchAt(subject, offset, check | PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED, scratch);
        if (result > 0) {
            ++matches;
            offset = qsizetype(span[1]);
            if (span[0] != span[1])
                continue;
        }
        if (result != PCRE2_ERROR_NOMATCH && result <= 0)
            return matches;
        if (offset >= length)
            return matches;
        ++offset;
        if (m_crLfNewlines && offset < length && units[offset - 1] == u'\r' && units[offset] == u'\n')
            ++offset;
        else if (offset < length && QChar::isLowSurrogate(units[offset]))
            ++offset;
    }
}

} // namespace tolvi::data

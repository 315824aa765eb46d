#include "matchcounter.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <new>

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

} // namespace

MatchCounter::MatchCounter(const QRegularExpression &expression)
{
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

int MatchCounter::count(QStringView subject, Scratch &scratch) const
{
    if (!m_code)
        return 0;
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

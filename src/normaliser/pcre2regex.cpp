/*
 * Wraps one compiled PCRE2 expression and runs it against UTF-16 texts. The constructor compiles
 * once and throws FormatError on a refused pattern; after that the code is only read, so threads
 * can share one object. Scratch memory for matching sits in a ThreadState per thread, which every
 * expression used on that thread shares, so results are copied into the caller's spans before
 * match() returns. Failures other than a plain no-match raise a process-wide counter and are
 * logged once per expression.
 */
#include "pcre2regex.h"

#include "pyerrors.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QLoggingCategory>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::normaliser::detail {

namespace {

Q_LOGGING_CATEGORY(lcPattern, "tolvi.normaliser.pattern")

// Per thread: PCRE2's match data, match context and JIT stack are not
// thread-safe, while compiled code is. The default 32 KiB JIT stack runs out on
// 10,000-character texts with nested groups; 4 MiB does not.
struct ThreadState
{
    pcre2_match_context *context = nullptr;
    pcre2_jit_stack *jitStack = nullptr;
    pcre2_match_data *data = nullptr;
    uint32_t pairs = 0;

    ThreadState()
    {
        context = pcre2_match_context_create(nullptr);
        jitStack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
        pcre2_jit_stack_assign(context, nullptr, jitStack);
    }
    ~ThreadState()
    {
        pcre2_match_data_free(data);
        pcre2_jit_stack_free(jitStack);
        pcre2_match_context_free(context);
    }
    pcre2_match_data *dataFor(uint32_t needed)
    {
        // The block only grows: one with more pairs than needed still serves a smaller pattern, so
        // a thread settles at the largest group count it has met. Freeing null on the first call
        // does nothing.
        if (!data || pairs < needed) {
            pcre2_match_data_free(data);
            data = pcre2_match_data_create(needed, nullptr);
            pairs = needed;
        }
        return data;
    }
};

// Relaxed order is enough, as this is a bare count and no other data is published through it.
std::atomic<qint64> limitHits = 0;

ThreadState &threadState()
{
    thread_local ThreadState state;
    return state;
}

QString errorText(int code)
{
    PCRE2_UCHAR buffer[256];
    const int n = pcre2_get_error_message(code, buffer, 256);
    return n < 0 ? u"error %1"_s.arg(code) : QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), n);
}

} // namespace

qint64 limitCount()
{
    return limitHits.load(std::memory_order_relaxed);
}

Pcre2Regex::Pcre2Regex(const QString &pattern, quint32 extraOptions, const QString &source) : m_source(source)
{
    int error = 0;
    PCRE2_SIZE at = 0;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()), PCRE2_SIZE(pattern.size()),
                                     PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF | extraOptions,
                                     &error, &at, nullptr);
    if (!code)
        throw FormatError(u"%1 at position %2 of the translated pattern"_s.arg(errorText(error)).arg(at), source);
    // Without JIT (an unsupported CPU) the interpreter gives the same results.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    // The count leaves out the whole match, which is group 0; match() therefore adds one pair.
    uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    m_captures = int(captures);
    m_code = code;
}

Pcre2Regex::~Pcre2Regex()
{
    pcre2_code_free(static_cast<pcre2_code *>(m_code));
}

int Pcre2Regex::groupNumber(QStringView name) const
{
    // PCRE2 wants a zero-terminated name, which a view does not promise, hence the copy.
    const QString zeroTerminated = name.toString();
    const int n = pcre2_substring_number_from_name(static_cast<pcre2_code *>(m_code),
                                                   reinterpret_cast<PCRE2_SPTR>(zeroTerminated.utf16()));
    return n > 0 ? n : -1;
}

bool Pcre2Regex::matches(QStringView subject) const
{
    // Kept per thread so that repeated tests reuse one allocation.
    thread_local std::vector<qsizetype> spans;
    return match(subject, 0, spans);
}

bool Pcre2Regex::match(QStringView subject, qsizetype offset, std::vector<qsizetype> &spans) const
{
    ThreadState &state = threadState();
    const uint32_t pairs = uint32_t(m_captures) + 1;
    pcre2_match_data *data = state.dataFor(pairs);
    // An empty QStringView may have a null pointer, which PCRE2 refuses.
    static const char16_t empty[1] = {0};
    const auto *units = subject.isEmpty() ? empty : subject.utf16();
    const int rc = pcre2_match(static_cast<pcre2_code *>(m_code), reinterpret_cast<PCRE2_SPTR>(units),
                               PCRE2_SIZE(subject.size()), PCRE2_SIZE(offset), 0, data, state.context);
    if (rc < 0) {
        if (rc != PCRE2_ERROR_NOMATCH)
            limitHits.fetch_add(1, std::memory_order_relaxed);
        // The no-match test must stand first: exchange() sets the flag, and an ordinary miss would
        // otherwise use up the single warning.
        if (rc != PCRE2_ERROR_NOMATCH && !m_limitLogged.exchange(true))
            qCWarning(lcPattern).noquote() << "pattern" << m_source << "gave up on a text of" << subject.size()
                                           << "code units (" << errorText(rc) << "); treated as no match";
        return false;
    }
    const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(data);
    // For "(a)|b" on "b" this gives 0, 1, -1, -1: the whole match, then a group that took no part.
    spans.assign(size_t(pairs) * 2, -1);
    for (uint32_t i = 0; i < pairs * 2; ++i)
        if (ovector[i] != PCRE2_UNSET)
            spans[i] = qsizetype(ovector[i]);
    return true;
}

} // namespace tolvi::normaliser::detail

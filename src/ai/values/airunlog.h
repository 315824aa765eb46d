#pragma once

#include "common/json/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <source_location>

namespace tolvi {
class Clock;
}

namespace tolvi::ai {

#if defined(__cpp_lib_source_location)
using CallSite = std::source_location;
#else
// clang 14, which the fuzz build uses, lacks the builtin behind
// std::source_location; its older builtins give the same three facts.
class CallSite {
public:
    static constexpr CallSite current(const char *file = __builtin_FILE(), const char *function = __builtin_FUNCTION(),
                                      unsigned line = __builtin_LINE()) noexcept
    {
        return CallSite(file, function, line);
    }
    constexpr const char *file_name() const noexcept { return m_file; }
    constexpr const char *function_name() const noexcept { return m_function; }
    constexpr unsigned line() const noexcept { return m_line; }

private:
    constexpr CallSite(const char *file, const char *function, unsigned line) noexcept
        : m_file(file), m_function(function), m_line(line)
    {
    }
    const char *m_file;
    const char *m_function;
    unsigned m_line;
};
#endif

// The diagnostics log of the AI and voice layers: one compact JSON line per
// event ("at", "event", then the caller's fields in their order), appended to
// one file. Before each append a file larger than the cap is rewritten with
// its newer half of lines, so it stays near the cap (it may pass it by one
// line until the next event). Nothing here reads the log back.
//
// A failure of the file system (missing or unwritable folder, full disk) is
// swallowed and that event is lost; the caller never hears of it. UI thread;
// every add() finishes its file work before it returns, so lines never
// interleave.
class AiRunLog
{
public:
    // Without a file the log writes nothing. `clock` stamps "at" in local time.
    AiRunLog(std::optional<QString> file, qint64 maxBytes);
    AiRunLog(std::optional<QString> file, qint64 maxBytes, const Clock &clock);

    static constexpr QStringView defaultFileName = u"ai-log.jsonl";
    static constexpr qint64 defaultMaxBytes = 524288;

    const std::optional<QString> &file() const { return m_file; }
    qint64 maxBytes() const { return m_maxBytes; }

    void add(const QString &event, const json::Object &fields = {});

    // "2026-12-27T09:05:03.120" in local time, with three more digits when
    // the microseconds are not zero.
    static QString localStamp(qint64 wallMicros);

    // Where a logged call came from, for the "from" of an entry: at most
    // five frames of our own code outside the log, nearest first. The first
    // is the call site handed down ("function (file:line)"), by default the
    // function that asks, which holds in every build; the ones after it are
    // the functions of the tolvi namespace further up the stack, by their
    // demangled names, as far as the dynamic symbol table names them (a
    // shared library's functions, or a program's built with exported
    // symbols). Frames the optimiser folded away are not there.
    static QStringList caller(CallSite where = CallSite::current());

private:
    // False when the file could not be halved, which abandons the event.
    bool trim(const QString &path);

    std::optional<QString> m_file;
    qint64 m_maxBytes;
    const Clock &m_clock;
};

} // namespace tolvi::ai

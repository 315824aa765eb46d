#pragma once

// Helpers shared by the benchmarks that measure saves against the floor of a
// plain safe write.

#include "format/documenttext.h"
#include "format/structure.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <QCoroTask>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

namespace tolvi::bench {

inline double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// A scene of ordinary prose with the given number of words; variants differ in
// their sentence ends, so that alternating saves always change the file.
inline format::DocumentText prose(QRandomGenerator &random, int words, int variant)
{
    using namespace Qt::StringLiterals;
    static const QStringList vocabulary = {
        u"the"_s,    u"salt"_s, u"road"_s,    u"ran"_s,     u"along"_s, u"marsh"_s, u"where"_s,   u"gulls"_s,
        u"turned"_s, u"over"_s, u"grey"_s,    u"water"_s,   u"and"_s,   u"she"_s,   u"kept"_s,    u"walking"_s,
        u"towards"_s, u"town"_s, u"without"_s, u"looking"_s, u"back"_s,  u"at"_s,    u"harbour"_s, u"lights"_s,
    };
    QList<format::Paragraph> paragraphs;
    for (int done = 0, p = 0; done < words; ++p) {
        const int n = qMin(words - done, 40 + int(random.bounded(40)));
        QString text;
        for (int i = 0; i < n; ++i) {
            if (i)
                text += u' ';
            text += vocabulary[random.bounded(int(vocabulary.size()))];
        }
        text += variant % 2 ? u"."_s : u"!"_s;
        paragraphs.append(format::Paragraph(u"p%1"_s.arg(p, 5, 10, QChar(u'0')), {format::Run(text)}));
        done += n;
    }
    return format::DocumentText(paragraphs);
}

// The structure with the given documents appended to the draft.
inline format::Structure withDocuments(const format::Structure &s, const QList<format::BinderNode> &nodes)
{
    format::Structure next = s;
    for (const format::BinderNode &n : nodes)
        next = next.insert(n, s.draft().id);
    return next;
}

// The floor of a safe save: the same bytes written beside the file, flushed and
// renamed over it, and the folder flushed.
inline void plainAtomicWrite(const QString &file, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(file);
    const QByteArray temporary = target + ".floor";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() || ::fsync(fd) != 0)
        std::abort();
    ::close(fd);
    if (::rename(temporary.constData(), target.constData()) != 0)
        std::abort();
    const int dir = ::open(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    ::fsync(dir);
    ::close(dir);
}

// Runs a task to its end on the event loop. QCoro::waitFor never returns when the
// task throws, so the error is caught inside a coroutine first; a failed step
// ends the benchmark with its message.
inline QCoro::Task<void> captureError(QCoro::Task<void> task, std::exception_ptr *error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}

inline void run(QCoro::Task<void> task)
{
    std::exception_ptr error;
    QCoro::waitFor(captureError(std::move(task), &error));
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        std::abort();
    }
}

template<typename T>
QCoro::Task<void> into(QCoro::Task<T> task, T *out)
{
    *out = co_await std::move(task);
}

} // namespace tolvi::bench

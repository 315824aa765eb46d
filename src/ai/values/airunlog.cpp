#include "ai/values/airunlog.h"

#include "common/clock.h"
#include "common/text/utf8.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <cstdlib>
#include <iterator>

namespace tolvi::ai {

namespace {

// The demangled name of the function holding `address` when it is ours (in
// the tolvi namespace) and the dynamic symbol table names it, without a
// compiler's clone suffix (a coroutine's body is a clone of its function).
std::optional<QString> ownFrameName(void *address)
{
    Dl_info info{};
    void *entry = nullptr;
    if (::dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || !info.dli_sname || !info.dli_saddr || !entry)
        return std::nullopt;
    const auto *symbol = static_cast<const ElfW(Sym) *>(entry);
    const auto offset = quintptr(address) - quintptr(info.dli_saddr);
    if (offset >= quintptr(symbol->st_size))
        return std::nullopt;
    int status = 0;
    char *demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    if (status != 0 || !demangled)
        return std::nullopt;
    QString name = QString::fromUtf8(demangled);
    std::free(demangled);
    if (!name.startsWith(u"tolvi::"))
        return std::nullopt;
    if (const qsizetype clone = name.indexOf(u" [clone"); clone >= 0)
        name.truncate(clone);
    return name;
}

} // namespace

AiRunLog::AiRunLog(std::optional<QString> file, qint64 maxBytes)
    : AiRunLog(std::move(file), maxBytes, systemClock())
{
}

AiRunLog::AiRunLog(std::optional<QString> file, qint64 maxBytes, const Clock &clock)
    : m_file(std::move(file))
    , m_maxBytes(maxBytes)
    , m_clock(clock)
{
}

QString AiRunLog::localStamp(qint64 wallMicros)
{
    const qint64 millis = wallMicros >= 0 ? wallMicros / 1000 : -((-wallMicros + 999) / 1000);
    const int micros = int(wallMicros - millis * 1000);
    QString text = QDateTime::fromMSecsSinceEpoch(millis).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

QStringList AiRunLog::caller(CallSite where)
{
    const QString file = QString::fromUtf8(where.file_name());
    const QString base = file.mid(file.lastIndexOf(u'/') + 1);
    // The log's own frames never count.
    if (base.startsWith(u"airunlog."))
        return {};
    QString function = QString::fromUtf8(where.function_name());
    if (function.isEmpty())
        function = QStringLiteral("?");
    QStringList frames{function + QStringLiteral(" (") + base + u':' + QString::number(where.line()) + u')'};

    // The frames beyond the site, where the stack names them: only functions
    // the dynamic symbol table holds (a shared library's, or a program's
    // built with exported symbols), and only where the address lies inside
    // the symbol found, so that a hidden function is left out rather than
    // named after its neighbour.
    void *addresses[32];
    const int depth = ::backtrace(addresses, int(std::size(addresses)));
    bool pastSite = false;
    for (int i = 1; i < depth && frames.size() < 5; ++i) {
        const std::optional<QString> name = ownFrameName(addresses[i]);
        if (!name || name->startsWith(u"tolvi::ai::AiRunLog::"))
            continue;
        if (!pastSite) {
            pastSite = function.contains(name->left(name->indexOf(u'(')));
            continue;
        }
        if (!frames.last().startsWith(*name))
            frames.append(*name);
    }
    return frames;
}

bool AiRunLog::trim(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return false;
    in.close();
    // Lenient: a line cut mid-character by an earlier crash must not lose the
    // whole log.
    QStringList lines = text::decodeUtf8Lenient(bytes).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QByteArray kept;
    for (qsizetype i = lines.size() / 2; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(u'\r'))
            line.chop(1);
        kept += text::encodeUtf8(line);
        kept += '\n';
    }
    QSaveFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(kept) == kept.size() && out.commit();
}

void AiRunLog::add(const QString &event, const json::Object &fields)
{
    if (!m_file)
        return;
    const QString &path = *m_file;
    const QFileInfo info(path);
    if (info.exists() && info.size() > m_maxBytes && !trim(path))
        return;

    json::Object line;
    line.insert(QStringLiteral("at"), localStamp(m_clock.wallMicros()));
    line.insert(QStringLiteral("event"), event);
    for (const auto &[key, value] : fields)
        line.insert(key, value);
    const QByteArray bytes = text::encodeUtf8(json::writeCompact(json::Value(std::move(line)))) + '\n';

    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    out.write(bytes);
    out.flush();
}

} // namespace tolvi::ai

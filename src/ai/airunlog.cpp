/*
 * Appends one compact JSON line for each event to a log file, stamped with the injected clock's
 * time. Before writing, `add` checks the size of the file and, when it has passed the limit, has
 * `trim` rewrite it with its newer half; if that fails, the event is dropped. A log without a path
 * ignores events, and failed writes are not reported, so callers can't tell whether a line was
 * stored.
 */
#include "airunlog.h"

#include "common/clock.h"
#include "common/text/utf8.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace tolvi::ai {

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
    // Rounds down for times before 1970 too, which keeps `micros` within 0 to 999: -1 gives -1 ms
    // and 999 µs, where plain division would give 0 and -1.
    const qint64 millis = wallMicros >= 0 ? wallMicros / 1000 : -((-wallMicros + 999) / 1000);
    const int micros = int(wallMicros - millis * 1000);
    QString text = QDateTime::fromMSecsSinceEpoch(millis).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    // Microseconds extend the three millisecond digits, so 5 µs after .120 reads .120005; a whole
    // millisecond keeps three digits.
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

QStringList AiRunLog::caller(std::source_location where)
{
    const QString file = QString::fromUtf8(where.file_name());
    const QString base = file.mid(file.lastIndexOf(u'/') + 1);
    // The log's own frames never count.
    if (base.startsWith(u"airunlog."))
        return {};
    QString function = QString::fromUtf8(where.function_name());
    if (function.isEmpty())
        function = QStringLiteral("?");
    return {function + QStringLiteral(" (") + base + u':' + QString::number(where.line()) + u')'};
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
    // The final newline leaves an empty last piece, which must not count as a line when the list
    // is halved.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QByteArray kept;
    // With five lines the loop starts at index 2 and keeps the newest three.
    for (qsizetype i = lines.size() / 2; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(u'\r'))
            line.chop(1);
        kept += text::encodeUtf8(line);
        kept += '\n';
    }
    // QSaveFile replaces the log only on commit, so a failed write leaves the old one whole.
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

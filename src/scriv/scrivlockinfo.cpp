/*
 * Reads the lines of a lock file into an ordered map in one pass; the host, the project path and
 * the project name are looked up or derived from that map on each call.
 */
#include "scrivlockinfo.h"

#include "common/text/whitespace.h"

namespace tolvi::scriv {

namespace {

std::optional<QString> nonEmpty(const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

} // namespace

ScrivLockInfo ScrivLockInfo::parse(QStringView text)
{
    ScrivLockInfo info;
    const qsizetype n = text.size();
    qsizetype from = 0;
    while (from <= n) {
        qsizetype end = from;
        while (end < n && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        const QString line = text::trim(text.mid(from, end - from));
        // CR LF counts as one break. At the end of the text this gives n + 1, which ends the loop.
        from = end + ((end + 1 < n && text[end] == u'\r' && text[end + 1] == u'\n') ? 2 : 1);
        if (line.isEmpty() || line.startsWith(u'[') || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // Only the first "=" divides the line: "a=b=c" gives the key "a" and the value "b=c".
        if (equals <= 0)
            continue;
        info.m_values.set(text::trim(QStringView(line).first(equals)), text::trim(QStringView(line).sliced(equals + 1)));
    }
    return info;
}

std::optional<QString> ScrivLockInfo::host() const
{
    return nonEmpty(m_values.value(QStringLiteral("host")));
}

std::optional<QString> ScrivLockInfo::projectPath() const
{
    return nonEmpty(m_values.value(QStringLiteral("project_path")));
}

std::optional<QString> ScrivLockInfo::projectName() const
{
    const std::optional<QString> path = projectPath();
    if (!path)
        return std::nullopt;
    QString last;
    // The last non-empty part wins, so trailing separators do no harm: "C:\Work/Novel.scriv/"
    // gives "Novel.scriv".
    for (const QStringView piece : QStringView(*path).tokenize(u'/'))
        for (const QStringView part : piece.tokenize(u'\\'))
            if (!part.isEmpty())
                last = part.toString();
    if (last.isEmpty())
        return std::nullopt;
    return last;
}

} // namespace tolvi::scriv

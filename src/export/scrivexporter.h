#pragma once

#include "scrivrtfwriter.h"

#include "format/projectfolder.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace tolvi {
class Clock;
}

namespace tolvi::exporting {

struct ScrivExportResult
{
    QString packageName;   // ends ".scriv"
    // Package-relative paths, "/" between segments, in package order.
    QList<std::pair<QString, QByteArray>> files;
};

// Writes the open project as a new Scrivener 3 package, wholly in memory: the
// binder file, one folder of files per entry that carries text, and the fixed
// support files. Reads the project folder synchronously and never changes it;
// read errors pass on unchanged.
class ScrivExporter
{
public:
    // Fills the buffer with random bytes; the service passes the system's
    // secure generator.
    using RandomBytes = std::function<void(unsigned char *bytes, int count)>;

    // Both the clock and the generator are used only while exportProject runs.
    ScrivExporter(const Clock &clock, RandomBytes random, const ScriptFormat &stagePlay = stagePlayUsFormat());

    ScrivExportResult exportProject(const format::ProjectFolder &folder) const;

    static QString packageName(const QString &title);
    QString uuid() const;
    // "2026-12-27 04:05:09 +0000", always in UTC.
    QString date() const;

    // The binder file's text escaped: invalid XML characters removed, then
    // & < > and the double quote as entities.
    static QString esc(const QString &text);
    // "1.000000 0.501961 0.000000"; the alpha byte is ignored.
    static QString colour(quint32 argb);
    // One "<uuid>/<file>=<sha1>" line per file, joined by line feeds with none
    // after the last.
    static QString checksums(const QList<std::pair<QString, QByteArray>> &files);

    // What the binder file's blank gets besides the binder itself.
    struct Fill
    {
        QString binder;   // the entry lines at depth 2
        QString identifier;
        QString modId;
        QString modified;
        QStringList labelLines;    // after the "No Label" line
        QStringList statusLines;   // after the "No Status" line
        qint64 projectTarget = 0;
        qint64 sessionTarget = 0;
        QStringList keywords;      // escaped
        std::optional<QString> templateFolder;
    };
    // Throws StateError "The blank Scrivener project is missing " and the
    // pattern when a required part of the blank is not there.
    static QString fill(const QString &blank, const Fill &fill);

private:
    const Clock &m_clock;
    RandomBytes m_random;
    const ScriptFormat &m_stagePlay;
};

} // namespace tolvi::exporting

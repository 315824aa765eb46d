#pragma once

#include "export/exportmodel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <ctime>

namespace tolvi::exporting::test {

class FolderSession;

// One entry of a zip as libzip reads it, with the number of extra fields in
// its local and its central header.
struct ZipEntry
{
    QString name;
    bool stored = false;
    QByteArray data;
    time_t mtime = 0;
    quint32 externalAttributes = 0;
    int localExtraFields = 0;
    int centralExtraFields = 0;
};
QList<ZipEntry> readZip(const QByteArray &zip);
QStringList entryNames(const QList<ZipEntry> &entries);

// The fixture projects, written as real project folders and compiled by the
// export service: "Winter Road" by "Jane Q. Public", as a novel (front matter,
// two chapters with scenes and a nested folder, back matter; headings, scene
// breaks, styled runs, a tab and a line break) and as a screenplay (an act
// folder with every script element).
ExportManuscript fixtureNovel(bool newPagePerChapter);
ExportManuscript fixtureScreenplay(bool newPagePerChapter);
// The same two as project folders written into `folder`, with their meta and
// binder files, and `session` opened on them.
void writeFixtureNovel(FolderSession &session, const QString &folder);
void writeFixtureScreenplay(FolderSession &session, const QString &folder);
// A manuscript without documents.
ExportManuscript emptyManuscript();

// Runs an outside program; fails the running test when it is missing or does
// not finish in time.
struct ToolResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
ToolResult runTool(const QString &program, const QStringList &arguments, int timeoutMs = 60000,
                   const QString &workingDirectory = {});
// The full path of a program, or empty (and a test failure) when it is missing.
QString requireTool(const QString &program);

// Writes bytes to a file, creating its folders.
void writeFile(const QString &path, const QByteArray &bytes);

} // namespace tolvi::exporting::test

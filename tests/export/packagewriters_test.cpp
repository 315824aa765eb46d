#include "export/docximporter.h"
#include "export/docxwriter.h"
#include "export/epubwriter.h"

#include "exporttestsupport.h"
#include "packagetestsupport.h"
#include "testsupport.h"

#include "common/fakeclock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::exporting;
namespace et = tolvi::exporting::test;

namespace {

// 2024-05-01T10:20:30Z
constexpr qint64 fixedMicros = 1714558830'000000;

QByteArray docx(const ExportManuscript &m)
{
    const FakeClock clock(fixedMicros);
    return exportDocx(m, clock);
}

QByteArray epub(const ExportManuscript &m, quint32 seed = 7)
{
    const FakeClock clock(fixedMicros);
    QRandomGenerator random(seed);
    return exportEpub(m, clock, random);
}

QString entryText(const QByteArray &zip, const QString &name)
{
    for (const et::ZipEntry &e : et::readZip(zip))
        if (e.name == name)
            return QString::fromUtf8(e.data);
    ADD_FAILURE() << "no entry " << name.toStdString();
    return {};
}

const QStringList docxEntries = {u"[Content_Types].xml"_qs, u"_rels/.rels"_qs, u"word/_rels/document.xml.rels"_qs,
                                 u"word/document.xml"_qs,   u"word/styles.xml"_qs, u"word/header1.xml"_qs,
                                 u"docProps/core.xml"_qs};

QStringList epubEntries(int chapters)
{
    QStringList names = {u"mimetype"_qs, u"META-INF/container.xml"_qs, u"OEBPS/title.xhtml"_qs};
    for (int k = 1; k <= chapters; ++k)
        names << u"OEBPS/chapter-%1.xhtml"_qs.arg(k, 3, 10, QLatin1Char('0'));
    names << u"OEBPS/nav.xhtml"_qs << u"OEBPS/style.css"_qs << u"OEBPS/content.opf"_qs;
    return names;
}

bool isXmlPart(const QString &name)
{
    return name.endsWith(u".xml"_qs) || name.endsWith(u".rels"_qs) || name.endsWith(u".xhtml"_qs)
        || name.endsWith(u".opf"_qs);
}

// Every XML part of a package parses as well-formed XML; the first error otherwise.
QString xmlErrors(const QByteArray &zip)
{
    for (const et::ZipEntry &e : et::readZip(zip)) {
        if (!isXmlPart(e.name))
            continue;
        QXmlStreamReader reader(e.data);
        while (!reader.atEnd())
            reader.readNext();
        if (reader.hasError())
            return e.name + u": "_qs + reader.errorString();
    }
    return {};
}

// Every part of the package against the committed golden copy under
// export/packages/<name>/; TOLVI_WRITE_GOLDEN=1 writes them afresh.
void expectGolden(const QString &name, const QByteArray &zip)
{
    const bool write = qEnvironmentVariableIntValue("TOLVI_WRITE_GOLDEN") == 1;
    for (const et::ZipEntry &e : et::readZip(zip)) {
        const QString relative = u"export/packages/"_qs + name + u'/' + e.name;
        SCOPED_TRACE(relative.toStdString());
        if (write) {
            et::writeFile(tolvi::test::fixture(relative), e.data);
            continue;
        }
        EXPECT_EQ(QString::fromUtf8(e.data), QString::fromUtf8(tolvi::test::readFixture(relative)));
    }
}

} // namespace

TEST(PackageWriters, GoldenPackagesWithFixedClockAndRandomSource)
{
    struct Case
    {
        const char *name;
        QByteArray zip;
        QStringList entries;
    };
    const Case cases[] = {
        {"novel-docx", docx(et::fixtureNovel(true)), docxEntries},
        {"novel-epub", epub(et::fixtureNovel(true)), epubEntries(4)},
        {"novel-one-chapter-epub", epub(et::fixtureNovel(false)), epubEntries(1)},
        {"screenplay-docx", docx(et::fixtureScreenplay(true)), docxEntries},
        {"screenplay-epub", epub(et::fixtureScreenplay(true)), epubEntries(1)},
        {"empty-docx", docx(et::emptyManuscript()), docxEntries},
        {"empty-epub", epub(et::emptyManuscript()), epubEntries(0)},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<et::ZipEntry> entries = et::readZip(c.zip);
        EXPECT_EQ(et::entryNames(entries), c.entries);
        expectGolden(QString::fromLatin1(c.name), c.zip);
        for (const et::ZipEntry &e : entries) {
            SCOPED_TRACE(e.name.toStdString());
            EXPECT_EQ(e.stored, e.name == u"mimetype");
            EXPECT_EQ(e.mtime, time_t(fixedMicros / 1000000));
            EXPECT_EQ(e.externalAttributes, quint32(0100644) << 16);
            EXPECT_EQ(e.localExtraFields, 0);
            EXPECT_EQ(e.centralExtraFields, 0);
        }
        // Byte-stable: the same manuscript, clock and seed give the same package.
        const bool isEpub = QByteArray(c.name).endsWith("epub");
        if (QByteArray(c.name).startsWith("empty")) {
            EXPECT_EQ(c.zip, isEpub ? epub(et::emptyManuscript()) : docx(et::emptyManuscript()));
        }

        // What the outside zip and XML tools make of it.
        const QString file = dir.filePath(QString::fromLatin1(c.name) + (isEpub ? u".epub"_qs : u".docx"_qs));
        et::writeFile(file, c.zip);
        const et::ToolResult list = et::runTool(u"unzip"_qs, {u"-Z1"_qs, file});
        EXPECT_EQ(QString::fromUtf8(list.out), c.entries.join(u'\n') + u'\n');
        const et::ToolResult integrity = et::runTool(u"unzip"_qs, {u"-t"_qs, file});
        EXPECT_EQ(integrity.exitCode, 0) << integrity.out.toStdString();
        const QString unpacked = dir.filePath(QString::fromLatin1(c.name));
        EXPECT_EQ(et::runTool(u"unzip"_qs, {u"-q"_qs, u"-o"_qs, file, u"-d"_qs, unpacked}).exitCode, 0);
        QStringList xmlParts;
        for (const QString &name : c.entries)
            if (isXmlPart(name))
                xmlParts << QDir(unpacked).filePath(name);
        const et::ToolResult lint = et::runTool(u"xmllint"_qs, QStringList{u"--noout"_qs} + xmlParts);
        EXPECT_EQ(lint.exitCode, 0) << lint.err.toStdString();
        EXPECT_EQ(xmlErrors(c.zip), QString());
        if (isEpub) {
            const QString info = QString::fromUtf8(et::runTool(u"zipinfo"_qs, {u"-v"_qs, file, u"mimetype"_qs}).out);
            EXPECT_TRUE(info.contains(u"offset of local header from start of archive:   0"_qs)) << info.toStdString();
            EXPECT_TRUE(info.contains(u"compression method:                             none (stored)"_qs))
                << info.toStdString();
            EXPECT_TRUE(info.contains(u"length of extra field:                          0 bytes"_qs))
                << info.toStdString();
        }
    }
}

// Our conversion of real RTF files against the plain text LibreOffice makes
// of the same files (soffice --headless --convert-to txt), run live: a second
// outside reader beside the committed unrtf readings.
#include "scriv/scrivrtfconverter.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tolvi::scriv;
using tolvi::test::readFixture;

namespace {

QString normalised(const QString &text)
{
    static const QRegularExpression space(u"[ \\t\\n\\r\\f\\x{2028}\\x{00a0}]+"_s);
    return QString(text).remove(QChar(0xfeff)).replace(space, u" "_s).trimmed();
}

QString ourText(const QByteArray &rtf)
{
    const ConvertedText converted = ScrivRtfConverter::convert(rtf);
    QStringList paragraphs;
    for (const ConvertedParagraph &p : converted.paragraphs) {
        QString text;
        for (const tolvi::format::Run &r : p.runs)
            text += r.text;
        paragraphs << text;
    }
    return paragraphs.join(u'\n');
}

TEST(RtfLibreOffice, PlainTextMatchesLibreOffice)
{
    const QString soffice = QStandardPaths::findExecutable(u"soffice"_s);
    ASSERT_FALSE(soffice.isEmpty()) << "LibreOffice (soffice) is not installed; run scripts/setup";
    // Files without fields, objects or notes, whose text both readers agree
    // on. Known differences, on LibreOffice's side: it writes a byte-order
    // mark, ends each paragraph (and table cell) with a line feed and turns
    // \tab into a tab and \line into a line feed; the white-space
    // normalisation on both sides absorbs them.
    const char *const names[] = {"lo-ascii", "lo-styled", "lo-unicode", "lo-table", "hand-plain"};
    QTemporaryDir dir;
    QStringList inputs;
    for (const char *name : names) {
        const QString path = dir.filePath(QString::fromLatin1(name) + u".rtf"_s);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(readFixture(u"scriv/%1.rtf"_s.arg(QLatin1String(name))));
        inputs << path;
    }
    QProcess p;
    // A group of its own, so that a hung office goes with every process it
    // started; a profile of its own, so that no running office is reused.
    p.setChildProcessModifier([] { setpgid(0, 0); });
    p.start(soffice, QStringList{u"-env:UserInstallation="_s + QUrl::fromLocalFile(dir.filePath(u"profile"_s)).toString(),
                                 u"--headless"_s, u"--norestore"_s, u"--convert-to"_s, u"txt:Text (encoded):UTF8"_s,
                                 u"--outdir"_s, dir.filePath(u"out"_s)}
                         + inputs);
    if (!p.waitForStarted() || !p.waitForFinished(240000)) {
        if (p.processId() > 0)
            ::kill(-pid_t(p.processId()), SIGKILL);
        p.waitForFinished();
        FAIL() << "soffice did not finish";
    }
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    for (const char *name : names) {
        SCOPED_TRACE(name);
        QFile txt(dir.filePath(u"out/%1.txt"_s.arg(QLatin1String(name))));
        ASSERT_TRUE(txt.open(QIODevice::ReadOnly));
        const QString theirs = normalised(QString::fromUtf8(txt.readAll()));
        EXPECT_FALSE(theirs.isEmpty());
        EXPECT_EQ(normalised(ourText(readFixture(u"scriv/%1.rtf"_s.arg(QLatin1String(name))))), theirs);
    }
}

} // namespace

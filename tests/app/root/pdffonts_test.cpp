/*
 * Checks that the PDF fonts load with each face in its own role, and that a missing face stops the
 * load with an error naming its file. Hashes are compared with the font package's files, so
 * swapped roles or an altered copy would both show.
 */
#include "app/root/pdffonts.h"

#include "common/assets/assetreader.h"
#include "common/errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvi;

namespace {

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return sha256(file.readAll());
}

// The font package's own files, not our copies of them.
QString packageFile(const char *weight)
{
    // "700Bold" fills both places, giving /700Bold/Literata_700Bold.ttf under the package folder.
    return QStringLiteral(TOLVI_LITERATA_DIR "/%1/Literata_%1.ttf").arg(QLatin1String(weight));
}

// The sentence the load failed with, empty when it passed.
QCoro::Task<QString> failureOf(QString root)
{
    // The root is taken by value and the reader is a local, so both live in the coroutine's frame
    // while the load is awaited. Only UserError becomes a sentence; another exception reaches the
    // caller.
    const AssetReader assets(root);
    try {
        auto loading = app::loadPdfFonts(assets);
        co_await loading;
    } catch (const UserError &error) {
        co_return error.message();
    }
    co_return QString();
}

} // namespace

TEST(PdfFonts, TheFourLiterataFacesInTheirRoles)
{
    const std::optional<exporting::PdfFonts> fonts = QCoro::waitFor(app::loadPdfFonts(AssetReader::besideProgram()));
    ASSERT_TRUE(fonts);
    // These three are optional and are dereferenced below, so their presence is asserted first.
    ASSERT_TRUE(fonts->italic && fonts->bold && fonts->boldItalic);
    EXPECT_EQ(sha256(fonts->regular), fileSha256(packageFile("400Regular")));
    EXPECT_EQ(sha256(*fonts->italic), fileSha256(packageFile("400Regular_Italic")));
    EXPECT_EQ(sha256(*fonts->bold), fileSha256(packageFile("700Bold")));
    EXPECT_EQ(sha256(*fonts->boldItalic), fileSha256(packageFile("700Bold_Italic")));
}

TEST(PdfFonts, AMissingFaceFailsTheLoadNamingIt)
{
    const AssetReader shipped = AssetReader::besideProgram();
    const char *styles[] = {"Regular", "Italic", "Bold", "BoldItalic"};
    for (const char *missing : styles) {
        SCOPED_TRACE(missing);
        // A new folder for each pass holds the other three faces, so only one is ever missing.
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath(QStringLiteral("assets/fonts")));
        for (const char *style : styles) {
            if (qstrcmp(style, missing) == 0)
                continue;
            const QString key = QStringLiteral("assets/fonts/Literata-%1.ttf").arg(QLatin1String(style));
            ASSERT_TRUE(QFile::copy(shipped.path(key), dir.filePath(key)));
        }
        const QString failure = QCoro::waitFor(failureOf(dir.path()));
        // The ending matters: "Literata-Bold.ttf" does not occur in "Literata-BoldItalic.ttf", so
        // naming the wrong face fails.
        EXPECT_TRUE(failure.contains(QStringLiteral("Literata-%1.ttf").arg(QLatin1String(missing))))
            << failure.toStdString();
    }
}

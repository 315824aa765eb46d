/*
 * Runs AssetReader against a temporary directory used as its root. Each test writes files with
 * put, then looks them up by keys relative to that root. Good keys must give back the bytes, the
 * decoded text or the full path, and refused ones a UserError that quotes the key.
 */
#include "common/assets/assetreader.h"
#include "common/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;

namespace {

void put(const QString &path, const QByteArray &bytes)
{
    // Section 0 to -2 drops the file name, so "/t/assets/ai/rules.json" gives "/t/assets/ai".
    // QFile creates no missing folders, so this must come before open.
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    // A failed assertion returns from put only; the calling test carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(AssetReader, ReadsBytesAndStrictTextBelowItsRoot)
{
    QTemporaryDir dir;
    put(dir.path() + u"/assets/ai/rules.json"_s, "\xEF\xBB\xBF{\"a\": \"\xC3\xA9\"}");
    // The explicit length keeps the leading NUL byte, where a plain C string would end.
    put(dir.path() + u"/assets/fonts/x.ttf"_s, QByteArray("\0\1\2\xFF", 4));
    const AssetReader assets(dir.path());
    EXPECT_EQ(assets.text(u"assets/ai/rules.json"), u"{\"a\": \"é\"}"_s) << "the byte-order mark is dropped";
    EXPECT_EQ(assets.bytes(u"assets/fonts/x.ttf"), QByteArray("\0\1\2\xFF", 4));
    EXPECT_EQ(assets.path(u"assets/fonts/x.ttf"), dir.path() + u"/assets/fonts/x.ttf"_s);
}

TEST(AssetReader, ReadsTheAssetsOfABundledPackage)
{
    QTemporaryDir dir;
    put(dir.path() + u"/packages/voice/assets/model/g2p.json"_s, "{}");
    EXPECT_EQ(AssetReader(dir.path()).bytes(u"packages/voice/assets/model/g2p.json"), QByteArray("{}"));
}

TEST(AssetReader, FailuresNameTheKey)
{
    QTemporaryDir dir;
    // In UTF-8, 0xE9 opens a three-byte sequence, so as the last byte it is invalid.
    put(dir.path() + u"/assets/licences/latin1.txt"_s, "caf\xE9");
    // This file exists, so keys resolving to it must fail for their form and not because nothing
    // is there.
    put(dir.path() + u"/secret.txt"_s, "outside");
    QDir().mkpath(dir.path() + u"/assets/fonts/folder.ttf"_s);
    const AssetReader assets(dir.path());
    struct Case
    {
        const char *name;
        QString key;
        bool asText;
    };
    const Case cases[] = {
        {"missing", u"assets/fonts/Literata-Regular.ttf"_s, false},
        {"not UTF-8", u"assets/licences/latin1.txt"_s, true},
        {"a folder", u"assets/fonts/folder.ttf"_s, false},
        {"leaves the folder", u"assets/../secret.txt"_s, false},
        {"not an asset key", u"secret.txt"_s, false},
        {"a package without its assets folder", u"packages/voice/secret.txt"_s, false},
        {"a package that leaves its folder", u"packages/voice/assets/../../../secret.txt"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            if (c.asText)
                assets.text(c.key);
            else
                assets.bytes(c.key);
            ADD_FAILURE() << "read";
        } catch (const UserError &e) {
            EXPECT_TRUE(e.message().contains(u"“"_s + c.key + u"”"_s)) << e.what();
        }
    }
}

/*
 * Drives the about screen and the licence page opened from it, down to the text shown for a
 * package. Licences pass through the shared LicenceRegistry: a test registers them first, then
 * openLicences() opens the page and waits while it collects them. The entries come either from the
 * shipped assets or from a temporary folder, where a test can leave out or damage a file.
 */
#include "settingsfixture.h"

#include "common/assets/assetreader.h"
#include "shell/licences.h"
#include "shell/privacypage.h"
#include "shell/ui/aboutscreen.h"
#include "shell/ui/licencepage.h"
#include "shell/ui/settingsrows.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::shell;
using tolvi::test::waitUntil;

namespace {

// The assets the build lays out beside the program.
AssetReader shippedAssets()
{
    return AssetReader(QStringLiteral(TOLVI_BUILD_BIN_DIR));
}

class AboutTest : public tolvi::test::ScreenTest
{
public:
    // The registry is shared by the whole process, so entries left in it would show up in the next
    // test and point into a temporary folder that is gone.
    void TearDown() override
    {
        LicenceRegistry::instance().clear();
        ScreenTest::TearDown();
    }
    // Looked up afresh on each call, and null while no page is open, so it also serves to wait for
    // the page to close.
    LicencePage *page() const { return window.findChild<LicencePage *>(); }
    // Collecting goes on after the click returns, hence the wait. A failed ASSERT leaves only this
    // helper; the calling test still runs on.
    void openLicences()
    {
        open(u"/about"_s, [] { return new AboutScreen; });
        QTest::mouseClick(key(u"about.licences"_s), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return page() && !page()->isCollecting(); }, 10000));
    }
    // QFile does not create folders, so the path is made first. The file is closed when f goes out
    // of scope, which puts the bytes on disk before the caller goes on.
    void write(const QString &key, const QByteArray &bytes)
    {
        const QString path = assets.filePath(key);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A licence folder of its own with the fonts' texts and an empty Zonos
    // file; the libraries are listed by `libraries`.
    void fixtureAssets(const QByteArray &libraries)
    {
        write(u"assets/fonts/Literata-OFL.txt"_s, "Literata licence\n");
        // The CR LF endings are deliberate: a test checks that they are shown as plain line feeds.
        write(u"assets/fonts/Inter-OFL.txt"_s, "Inter licence\r\nsecond line\r\n");
        write(u"assets/licences/zonos3-mini.txt"_s, "Switched off.\n");
        write(u"assets/licences/basic-voice.json"_s, "[]");
        write(u"assets/licences/libraries.json"_s, libraries);
        // The licence files named in `libraries` may still be written after this call, as the
        // tests do, because they are read when the page collects.
        registerFontLicences(LicenceRegistry::instance(), AssetReader(assets.path()));
    }

    QTemporaryDir assets;
};

TEST_F(AboutTest, SaysOnlyWhatThisBuildDoes)
{
    open(u"/about"_s, [] { return new AboutScreen; });
    EXPECT_EQ(key<QLabel>(u"about.name"_s)->text(), u"Tolvi"_s);
    EXPECT_TRUE(key<QLabel>(u"about.name"_s)->font().bold());
    EXPECT_EQ(key<QLabel>(u"about.name"_s)->font().family(), u"Literata"_s);
    EXPECT_EQ(key<QLabel>(u"about.motto"_s)->text(), u"Plan it. Write it. Hear it."_s);
    EXPECT_TRUE(key<QLabel>(u"about.motto"_s)->font().italic());
    EXPECT_EQ(key<QLabel>(u"about.privacy"_s)->text(),
              u"No account, ever. Your projects and audio stay on this device. AI, when you turn it on, sends the text "
              "you choose to Tolvi's AI service and the model provider. Full policy: "_s
                  + privacyPageAddress());
    // As plain text the label shows the address as it stands and reads no markup in the sentence.
    EXPECT_EQ(key<QLabel>(u"about.privacy"_s)->textFormat(), Qt::PlainText);
    EXPECT_EQ(key<QPushButton>(u"about.licences"_s)->text(), u"Open-source licences"_s);
}

TEST_F(AboutTest, LicencePageListsTheShippedWorksInOrder)
{
    registerFontLicences(LicenceRegistry::instance(), shippedAssets());
    openLicences();
    const QStringList packages = page()->packages();
    const QStringList first{u"Literata"_s, u"Inter"_s, u"llama.cpp"_s, u"ggml"_s,
                            u"Ming-3.0-tts (model and reference code)"_s, u"Qt"_s};
    ASSERT_GE(packages.size(), first.size());
    // Only the head of the list is pinned in order. The libraries below are just looked for, so
    // others may be added or moved without touching this test.
    EXPECT_EQ(packages.mid(0, first.size()), first);
    for (const char *library : {"SQLite", "libzip", "zlib", "PCRE2", "QCoro", "miniaudio", "SoundTouch", "libopus",
                                "LAME", "Material Icons (the icon font)"})
        EXPECT_TRUE(packages.contains(QString::fromUtf8(library))) << library;
    EXPECT_FALSE(key(u"licences.failed"_s)->isVisibleTo(&window));
    EXPECT_EQ(key<ListRow>(u"licences.package.0"_s)->title(), u"Literata"_s);

    QTest::mouseClick(key(u"licences.package.0"_s), Qt::LeftButton, {}, QPoint(8, 8));
    QFile literata(shippedAssets().path(u"assets/fonts/Literata-OFL.txt"_s));
    ASSERT_TRUE(literata.open(QIODevice::ReadOnly));
    const QString expected = QString::fromUtf8(literata.readAll()).trimmed();
    EXPECT_EQ(page()->shownText(), expected);
    // Guards the comparison above, which an empty licence file would also pass.
    EXPECT_GT(page()->shownText().count(u'\n'), 20);
    EXPECT_TRUE(page()->shownText().contains(u"SIL OPEN FONT LICENSE"_s));
    // Back to the list, then Escape closes the page.
    QTest::keyClick(page(), Qt::Key_Escape);
    // The first Escape leaves the page open and only clears the text; the second one closes it.
    EXPECT_TRUE(page()->shownText().isEmpty());
    QTest::keyClick(page(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !page(); }));
}

TEST_F(AboutTest, AMissingLicenceKeepsTheEntriesBefore)
{
    // "After" needs no file of its own, yet it must not be listed: collecting stops at the first
    // entry that fails, here "Gone", and keeps what came before.
    fixtureAssets(R"json([{"packages": ["Qt"], "licence": "assets/licences/libraries/qt.txt"},
                      {"packages": ["Gone"], "licence": "assets/licences/libraries/gone.txt"},
                      {"packages": ["After"], "licence": "apache-2.0"}])json");
    write(u"assets/licences/libraries/qt.txt"_s, "Qt text\r\nwith CR LF\r\n");
    openLicences();
    EXPECT_EQ(page()->packages(), (QStringList{u"Literata"_s, u"Inter"_s, u"llama.cpp"_s, u"ggml"_s,
                                               u"Ming-3.0-tts (model and reference code)"_s, u"Qt"_s}));
    QLabel *failed = key<QLabel>(u"licences.failed"_s);
    ASSERT_TRUE(failed->isVisibleTo(&window));
    EXPECT_TRUE(failed->text().startsWith(u"The rest of the licences could not be read. "_s));
    EXPECT_TRUE(failed->text().contains(u"assets/licences/libraries/gone.txt"_s)) << failed->text().toStdString();
    EXPECT_EQ(failed->property("tolviRole").toString(), u"muted"_s);
    // The index is the position in packages(), so 1 is Inter and 5 is Qt. The ending after the
    // last line is trimmed away as well.
    page()->openPackage(1);
    EXPECT_EQ(page()->shownText(), u"Inter licence\nsecond line"_s);
    page()->openPackage(5);
    EXPECT_EQ(page()->shownText(), u"Qt text\nwith CR LF"_s);
}

TEST_F(AboutTest, ALicenceThatIsNotUtf8FailsAtItsOwnEntry)
{
    fixtureAssets(R"json([{"packages": ["Fine"], "licence": "apache-2.0", "attribution": "By someone."},
                      {"packages": ["Latin"], "licence": "assets/licences/libraries/latin.txt"}])json");
    // The byte E9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, which the line
    // feed after it cannot continue, so decoding fails.
    write(u"assets/licences/libraries/latin.txt"_s, "Caf\xe9\n");
    openLicences();
    EXPECT_EQ(page()->packages().last(), u"Fine"_s);
    EXPECT_TRUE(key(u"licences.failed"_s)->isVisibleTo(&window));
    page()->openPackage(int(page()->packages().size()) - 1);
    // "apache-2.0" names a licence text instead of a file, and the attribution is put above it
    // with a blank line between.
    EXPECT_TRUE(page()->shownText().startsWith(u"By someone.\n\nLicensed under the Apache License, Version 2.0"_s));
}

TEST_F(AboutTest, LargeAndCrLicencesShowWithoutHoldingThePage)
{
    QByteArray big;
    // Lines end in a lone CR. At 69 bytes each, 1 MiB takes 15197 of them, well over the 10000
    // line feeds expected once they are converted.
    while (big.size() < 1024 * 1024)
        big += "Permission is granted to read this line of a very long licence text.\r";
    fixtureAssets(R"json([{"packages": ["Big"], "licence": "assets/licences/libraries/big.txt"}])json");
    write(u"assets/licences/libraries/big.txt"_s, big);
    QElapsedTimer clock;
    // Started before the page opens, so the limit covers collecting as well as showing.
    // openLicences() itself would wait up to 10 seconds, so a collection that takes between 5 and
    // 10 fails on the clock.
    clock.start();
    openLicences();
    page()->openPackage(int(page()->packages().size()) - 1);
    // Runs the event loop for a moment, so that work the page put off is counted too.
    QTest::qWait(20);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(page()->shownText().contains(u'\r'));
    EXPECT_GT(page()->shownText().count(u'\n'), 10000);
}

} // namespace

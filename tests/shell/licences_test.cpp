/*
 * Checks how licence texts are split into entries and how registered collectors hand them out. The
 * folder tests write asset files into a temporary directory, register collectors over it and pull
 * entries one at a time until a collector ends or throws. Files are read when entries are pulled,
 * not at registration, so a test may register first and write afterwards. The last test reads the
 * assets of the source tree itself.
 */
#include "shell/licences.h"

#include "common/assets/assetreader.h"
#include "common/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::shell;

namespace {

TEST(ZonosLicences, SectionsByHeader)
{
    struct Case
    {
        const char *name;
        QString text;
        QList<LicenceEntry> entries;
    };
    // A header needs both markers on a line of its own. In the Broken case the unclosed header and
    // the text under it are dropped, and reading starts again at Good. Blank space around a
    // section's text is trimmed, so "  Apache text" followed by an empty line becomes "Apache
    // text".
    const Case cases[] = {
        {"two sections", u"=== Zonos ===\n  Apache text\n\n=== espeak-ng data ===\nGPL text\n"_s,
         {{{u"Zonos"_s}, u"Apache text"_s}, {{u"espeak-ng data"_s}, u"GPL text"_s}}},
        {"blank before the first header", u"\n  \n=== A ===\nalpha"_s, {{{u"A"_s}, u"alpha"_s}}},
        {"a line before the first header", u"Switched off in this build.\n"_s, {}},
        {"header without its closing marker", u"=== Broken\ntext\n=== Good ===\nfine"_s, {{{u"Good"_s}, u"fine"_s}}},
        {"CR LF reads as LF", u"=== W ===\r\nline one\r\nline two\r\n"_s, {{{u"W"_s}, u"line one\nline two"_s}}},
        {"a header mid-line is text", u"=== A ===\nsee === B === here"_s, {{{u"A"_s}, u"see === B === here"_s}}},
        {"empty", QString(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zonosLicences(c.text), c.entries);
    }
}

class LicenceFolder : public ::testing::Test
{
public:
    // Creates the folders above the file as well. The file closes when the method returns, so its
    // bytes are on disk before a collector looks for them.
    void write(const QString &key, const QByteArray &bytes)
    {
        const QString path = dir.filePath(key);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Pulls until next() returns nothing. If it throws a UserError, the names gathered so far are
    // still returned and the message goes to failure; without an error failure is left untouched,
    // so a caller who reuses it must clear it.
    QStringList drain(LicenceCollector &c, QString *failure)
    {
        QStringList names;
        try {
            while (std::optional<LicenceEntry> e = c.next())
                names << e->packages.join(u'+');
        } catch (const UserError &error) {
            *failure = error.message();
        }
        return names;
    }
    QTemporaryDir dir;
    LicenceRegistry registry;
};

TEST_F(LicenceFolder, RegistrationReadsNothingAndCollectorsRunInOrder)
{
    // Nothing exists yet: registering cannot fail.
    registerFontLicences(registry, AssetReader(dir.path()));
    ASSERT_EQ(registry.size(), 3);
    write(u"assets/fonts/Literata-OFL.txt"_s, "L\n");
    write(u"assets/fonts/Inter-OFL.txt"_s, "I\n");
    write(u"assets/licences/zonos3-mini.txt"_s, "=== Zonos ===\nZ\n");
    write(u"assets/licences/basic-voice.json"_s,
          R"json([{"packages": ["zezu-zezo (the Ultralight voices)"], "attribution": "By its author.", "licence": "apache-2.0"}])json");
    write(u"assets/licences/libraries.json"_s, R"json([{"packages": ["Qt"], "licence": "assets/q.txt"}])json");
    write(u"assets/q.txt"_s, "Q");
    QStringList all;
    QString failure;
    for (const auto &collector : registry.collectors())
        all << drain(*collector, &failure);
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    // The order is that of registration, not the order in which the files were written above.
    // Several packages in one entry are joined with a plus sign.
    EXPECT_EQ(all, (QStringList{u"Literata"_s, u"Inter"_s, u"llama.cpp+ggml"_s,
                                u"Ming-3.0-tts (model and reference code)"_s, u"Zonos"_s,
                                u"zezu-zezo (the Ultralight voices)"_s, u"Qt"_s}));
    // The MIT texts name their holders.
    auto collectors = registry.collectors();
    // These collectors start again at their first entry although the earlier ones were drained.
    // Two calls skip Literata and Inter, and the next two return the MIT texts.
    auto &first = collectors.front();
    first->next();
    first->next();
    EXPECT_TRUE(first->next()->text.contains(u"Copyright (c) 2023-2024 The ggml authors"_s));
    EXPECT_TRUE(first->next()->text.contains(u"Copyright (c) 2025 inclusionAI"_s));
}

TEST_F(LicenceFolder, AFailureStopsAtItsEntry)
{
    registerFontLicences(registry, AssetReader(dir.path()));
    write(u"assets/fonts/Literata-OFL.txt"_s, "L\n");
    // Inter's text is missing.
    QString failure;
    auto collectors = registry.collectors();
    // Literata comes out before the missing Inter file is noticed, so texts are read entry by
    // entry.
    EXPECT_EQ(drain(*collectors[0], &failure), QStringList{u"Literata"_s});
    EXPECT_TRUE(failure.contains(u"assets/fonts/Inter-OFL.txt"_s)) << failure.toStdString();

    // A damaged list names itself.
    write(u"assets/licences/libraries.json"_s, R"json({"packages": []})json");
    failure.clear();
    // The collectors were made before this file was written, and still see it. The top level is an
    // object where the working list above is an array.
    EXPECT_TRUE(drain(*collectors[2], &failure).isEmpty());
    EXPECT_TRUE(failure.contains(u"assets/licences/libraries.json"_s)) << failure.toStdString();
}

TEST(ShippedLicences, TheBuildShipsNoBasicVoiceWorkAndNoZonosSection)
{
    const AssetReader source(qEnvironmentVariable("TOLVI_SOURCE_DIR"));
    EXPECT_TRUE(zonosLicences(source.text(u"assets/licences/zonos3-mini.txt")).isEmpty());
    LicenceRegistry registry;
    registerBasicVoiceLicences(registry, source);
    // A collector is registered even when it has nothing to give; front() relies on that.
    EXPECT_FALSE(registry.collectors().front()->next());
}

} // namespace

/*
 * Tests the list of speech engines that speechEngines() builds, and the summaries, offers and
 * choices drawn from it. A test fills a Rig: install() lays files of the catalogued sizes in a
 * temporary folder, measure() records a reading speed, and make() builds a studio over both. The
 * rows are then compared with expected text or single fields, so the catalogue works on a real
 * file tree while the sound output, the keyring and the built-in voice are fakes. Later tests add
 * dictation model folders and a reading choice stored in the preferences.
 */
#include "voicelib/enginecatalogue.h"
#include "voicelib/stores/speechengines.h"

#include "quietstudio.h"
#include "speechfakes.h"

#include "ai/values/secureapikeystoreport.h"
#include "common/clock.h"
#include "data/awaiting.h"
#include "common/preferences/preferencesstore.h"
#include "dictation/voicemodelsrepository.h"
#include "dictation/voicemodelsstate.h"
#include "voices/zezuzezovoiceengineport.h"
#include "voices/basicvoice.h"
#include "voices/devicereadengine.h"
#include "voices/httpmodeldownloader.h"
#include "voices/streamaudioout.h"
#include "voices/streamplayer.h"
#include "voices/voicepacksrepository.h"
#include "voices/voicespeed.h"
#include "voices/voicestudio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::voicelib;
using tolvi::test::await;
using voices::EngineInfo;
using voices::VoiceFit;
using voices::VoicePack;
using voicelib::fixtures::NoKeys;
using voicelib::fixtures::silentOutput;

namespace {

// A studio with engines bridged from a native voice host.
class BridgedStudio : public voices::VoiceStudio
{
public:
    using VoiceStudio::VoiceStudio;
    // Looked up again at each bridgeIds() call, so a test can set it after make() has built the
    // studio.
    QStringList bridged;
    QStringList bridgeIds() const override { return bridged; }
};

// A sparse file of exactly `bytes` bytes.
void sparse(const QString &path, qint64 bytes)
{
    // The catalogued paths may lie in folders that do not exist yet, and opening a file does not
    // create its folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed ASSERT returns from this helper alone: the test is marked as failed but its own
    // body runs on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The flush comes before the resize so that the four buffered bytes are in the file when its
    // length is set. Growing the file writes no data for the rest, so a pack of about 2 GB takes
    // little time and, where the file system supports holes, little disk.
    ASSERT_TRUE(f.write("GGUF") == 4 && f.flush() && f.resize(bytes));
}

// What the studio can know of the built-in voice. Unknown means that available() was not awaited;
// Absent and Present mean that it was, with the fake set up to say no or yes. Unknown and Absent
// both leave the zezuzezo row out of the expected lists.
enum class Basic { Unknown, Absent, Present };

// Members are built from top to bottom and destroyed in reverse. The folder comes first because
// the stores take paths inside it, and the studio comes last because it is constructed from the
// members above it.
struct Rig
{
    QTemporaryDir dir;
    data::PreferencesStore prefs{dir.filePath(u"preferences.json"_s)};
    voices::HttpModelDownloader downloader;
    voices::VoicePacksRepository packs{dir.path(), downloader, prefs};
    NoKeys keys;
    std::unique_ptr<voices::BasicVoice> basic;
    voices::VoiceSpeed speed{prefs};
    // Has its own preferences key, so its measurements stay apart from those of `speed`; measure()
    // records into `speed` alone.
    voices::VoiceSpeed zonosSpeed{prefs, voices::VoiceSpeed::zonosKey.toString()};
    // Its address serves as the player handle. The functions of silentOutput() ignore the handle
    // they get, so a plain int is enough.
    int player = 0;
    voices::StreamAudioOut out{std::make_unique<voices::StreamPlayer>(&player, silentOutput(), systemClock())};
    std::unique_ptr<BridgedStudio> studio;

    // Builds the studio for one case; the rig keeps ownership of what the returned reference
    // points to. Without `libDir` the studio gets no native folder, and the pack rows then say
    // they cannot run even if their files are installed.
    BridgedStudio &make(bool libDir, Basic b = Basic::Unknown, bool zonosAvailable = false)
    {
        basic = std::make_unique<voices::BasicVoice>(prefs, std::make_unique<voicelib::test::FakeBuiltin>(b == Basic::Present));
        // The answer must be in before the rows are asked for. Skipping this wait is what makes
        // the voice Unknown, as the fake is built with false in that case too.
        if (b != Basic::Unknown)
            await(basic->available());
        // The temporary folder stands in as the native folder. Having a path is enough for the
        // packs to be listed as downloadable, with no library put into it.
        studio = std::make_unique<BridgedStudio>(*basic, 4, keys,
                                                 libDir ? std::optional<QString>(dir.path()) : std::nullopt,
                                                 nullptr, out, packs, speed, zonosSpeed,
                                                 voices::VoiceStudio::Options{.zonosAvailable = zonosAvailable});
        return *studio;
    }

    // Lays a pack's files where the repository looks for them, at exactly the catalogued sizes. It
    // works before or after make(), because the rows are worked out from the files at the time of
    // the speechEngines() call.
    void install(VoicePack pack)
    {
        const voices::VoicePackCatalogue &c = packs.catalogue();
        if (pack == VoicePack::Zonos) {
            // Zonos is a list of files and reads without the codec, so this branch returns before
            // the codec is written.
            for (const voices::VoicePackFile &f : c.zonosInstalled)
                sparse(packs.pathOf(f), f.bytes);
            return;
        }
        sparse(packs.pathOf(c.fileOf(pack)), c.fileOf(pack).bytes);
        // The other packs share one codec file. Installing a second pack writes the same path
        // again at the same size, so two packs still leave a single codec on disk.
        sparse(packs.codecPath(), c.codec.bytes);
    }

    // Factor 1.2 fits, 1.3 is too slow.
    void measure(VoiceFit fit)
    {
        // The factor is the first duration over the second: 1'300'000 µs over 1 s is 1.3. Unknown
        // records nothing, so the studio has no measurement to judge by.
        if (fit != VoiceFit::Unknown)
            speed.record(std::chrono::microseconds(fit == VoiceFit::Fits ? 1'200'000 : 1'300'000), 1s);
    }
};

// One line per row: id, status line and, when set, the bytes on disk.
QStringList describe(const QList<EngineInfo> &rows)
{
    QStringList lines;
    for (const EngineInfo &row : rows) {
        QString line = row.id + u" | "_s + row.subtitle(false);
        // Tests whether a value is set, not whether it is above zero. The bytes are printed
        // unrounded so that the expected lines pin the exact count, which the rounded size in the
        // status line would hide.
        if (row.onDisk)
            line += u" | "_s + QString::number(*row.onDisk);
        lines.append(line);
    }
    return lines;
}

// Takes the place of the size and the installed mark: a pack that cannot run shows neither, even
// with its files on disk.
const QString notHere = u" · not available on this device yet"_s;
// Comes after the size and the installed mark. The two design rows go without it at the same slow
// speed.
const QString slow = u" · too slow to read live on this device: renders in the background"_s;

// The six pack rows as they look when there is no studio or no native folder. Their order is the
// same as for packs that can run, so the list fits between the voxcpm and ming rows.
QStringList cantRunPacks()
{
    return {u"qwen-design | Qwen3-TTS VoiceDesign 1.7B"_s + notHere, u"qwen | Qwen3-TTS 1.7B"_s + notHere,
            u"qwen-light | Qwen3-TTS 0.6B"_s + notHere,
            u"qwen-design-q4 | Qwen3-TTS VoiceDesign 1.7B, 4-bit"_s + notHere,
            u"qwen-q4 | Qwen3-TTS 1.7B, 4-bit"_s + notHere, u"qwen-light-q4 | Qwen3-TTS 0.6B, 4-bit"_s + notHere};
}

} // namespace

// Runs the catalogue against whole expected lists, so a row that is missing, added or moved fails
// as surely as a wrong status text.
TEST(EngineCatalogue, RowsFollowTheStudioThePacksAndTheSpeed)
{
    struct Case
    {
        const char *name;
        bool studio;
        bool libDir;
        Basic basic;
        bool key;
        QList<VoicePack> installed;
        VoiceFit fit;
        bool zonosAvailable;
        QStringList bridged;
        QStringList expected;
    };
    const QString voxcpm = u"voxcpm | VoxCPM2"_s + notHere;
    const QString ming = u"ming | Ming-3.0"_s + notHere;
    const QString zonos = u"zonos | ZONOS3-Mini"_s + notHere;
    const QString system = u"system | this device’s own · built in"_s;
    const QString zezuzezo = u"zezuzezo | zezu-zezo · built in"_s;
    const QString needsKey = u"elevenlabs | ElevenLabs · your own key"_s;
    const QString design = u"qwen-design | Qwen3-TTS VoiceDesign 1.7B · 2.0 GB"_s;
    const QString design4 = u"qwen-design-q4 | Qwen3-TTS VoiceDesign 1.7B, 4-bit · 1.2 GB"_s;

    // Rows that can run come first and the others after them; both groups keep one base order:
    // voxcpm, the six packs, ming, zonos, zezuzezo, elevenlabs, system. Bridging ming, for
    // example, moves its row from the tail to just after the packs. Without a studio the zezuzezo
    // and elevenlabs rows are left out altogether, even with a key present.
    const Case cases[] = {
        {"no studio: only the system voice can run", false, false, Basic::Present, true, {VoicePack::Natural},
         VoiceFit::TooSlow, true, {}, QStringList{system, voxcpm} + cantRunPacks() + QStringList{ming, zonos}},
        {"no native folder: packs cannot run, no caution", true, false, Basic::Present, true, {VoicePack::Natural},
         VoiceFit::TooSlow, false, {},
         QStringList{zezuzezo, u"elevenlabs | ElevenLabs · your key is added"_s, system, voxcpm} + cantRunPacks() +
             QStringList{ming, zonos}},
        {"basic voice unknown, nothing installed, fits", true, true, Basic::Unknown, false, {}, VoiceFit::Fits, false,
         {},
         {design, u"qwen | Qwen3-TTS 1.7B · 2.1 GB"_s, u"qwen-light | Qwen3-TTS 0.6B · 993 MB"_s, design4,
          u"qwen-q4 | Qwen3-TTS 1.7B, 4-bit · 1.2 GB"_s, u"qwen-light-q4 | Qwen3-TTS 0.6B, 4-bit · 629 MB"_s,
          needsKey, system, voxcpm, ming, zonos}},
        {"natural and light installed, too slow: reading rows warn", true, true, Basic::Absent, false,
         {VoicePack::Natural, VoicePack::Light}, VoiceFit::TooSlow, false, {},
         {design, u"qwen | Qwen3-TTS 1.7B · 2.1 GB · installed"_s + slow + u" | 2079448256"_s,
          u"qwen-light | Qwen3-TTS 0.6B · 993 MB · installed"_s + slow + u" | 992615488"_s, design4,
          u"qwen-q4 | Qwen3-TTS 1.7B, 4-bit · 1.2 GB"_s + slow,
          u"qwen-light-q4 | Qwen3-TTS 0.6B, 4-bit · 629 MB"_s + slow, needsKey, system, voxcpm, ming, zonos}},
        {"Zonos installed though it cannot run here; Ming bridged", true, true, Basic::Present, false,
         {VoicePack::Zonos, VoicePack::Design4}, VoiceFit::Unknown, false, {u"ming"_s},
         {design, u"qwen | Qwen3-TTS 1.7B · 2.1 GB"_s, u"qwen-light | Qwen3-TTS 0.6B · 993 MB"_s,
          u"qwen-design-q4 | Qwen3-TTS VoiceDesign 1.7B, 4-bit · 1.2 GB · installed | 1182630816"_s,
          u"qwen-q4 | Qwen3-TTS 1.7B, 4-bit · 1.2 GB"_s, u"qwen-light-q4 | Qwen3-TTS 0.6B, 4-bit · 629 MB"_s,
          u"ming | Ming-3.0 · installed"_s, u"zonos | ZONOS3-Mini · 1.2 GB · installed | 945161536"_s, zezuzezo,
          needsKey, system, voxcpm}},
        {"Zonos can run: downloadable", true, true, Basic::Absent, false, {}, VoiceFit::Fits, true,
         {u"voxcpm"_s},
         {u"voxcpm | VoxCPM2 · installed"_s, design, u"qwen | Qwen3-TTS 1.7B · 2.1 GB"_s,
          u"qwen-light | Qwen3-TTS 0.6B · 993 MB"_s, design4, u"qwen-q4 | Qwen3-TTS 1.7B, 4-bit · 1.2 GB"_s,
          u"qwen-light-q4 | Qwen3-TTS 0.6B, 4-bit · 629 MB"_s, u"zonos | ZONOS3-Mini · 1.2 GB"_s, needsKey, system,
          ming}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case gives it an empty folder and empty preferences, so no pack or
        // speed carries over.
        Rig rig;
        for (VoicePack pack : c.installed)
            rig.install(pack);
        rig.measure(c.fit);
        // Stays null for the cases without a studio; their packs and speed are still set up, to
        // show that neither changes the rows.
        BridgedStudio *studio = nullptr;
        if (c.studio) {
            studio = &rig.make(c.libDir, c.basic, c.zonosAvailable);
            studio->bridged = c.bridged;
        }
        const QList<EngineInfo> rows = speechEngines(studio, c.key);
        // Joined into one string, so a mismatch prints both lists in full and the order counts.
        EXPECT_EQ(describe(rows).join(u'\n').toStdString(), c.expected.join(u'\n').toStdString());
    }
}

TEST(EngineCatalogue, RowsCarryTheirRolesKindsAndSizes)
{
    Rig rig;
    rig.install(VoicePack::Zonos);
    // Built with Zonos available, which is why the zonos row is expected to give no reason against
    // running.
    const QList<EngineInfo> rows = speechEngines(&rig.make(true, Basic::Present, true), true);
    // Returns a copy of the row. The id has to be in the list, because the result of the search is
    // dereferenced directly.
    auto row = [&](QStringView id) {
        return *std::find_if(rows.begin(), rows.end(), [&](const EngineInfo &r) { return r.id == id; });
    };
    using R = voices::EngineRole;
    EXPECT_EQ(row(u"voxcpm").roles, R::Reads | R::MakesVoices);
    // A row may have no known size; the ming row below has one although it cannot run here and its
    // status line leaves the size out.
    EXPECT_EQ(row(u"voxcpm").size, std::nullopt);
    EXPECT_EQ(row(u"ming").size, 2970486893);
    EXPECT_EQ(row(u"ming").kind, voices::VoiceEngineKind::Ming);
    // A single role is wrapped in EngineRoles so that both sides of the comparison are sets of
    // roles.
    EXPECT_EQ(row(u"qwen-design").roles, voices::EngineRoles(R::MakesVoices));
    EXPECT_EQ(row(u"qwen-light").kind, voices::VoiceEngineKind::Qwen);
    EXPECT_EQ(row(u"qwen-light").pack, VoicePack::Light);
    EXPECT_EQ(row(u"zonos").kind, voices::VoiceEngineKind::Zonos);
    // The full download is 1160861792 bytes, shown as 1.2 GB. That is more than the 945161536
    // bytes the installed files take, so size and onDisk differ for this engine.
    EXPECT_EQ(row(u"zonos").size, 663150624 + 45385728 + 452325440);
    EXPECT_EQ(row(u"zonos").cant, std::nullopt);
    EXPECT_EQ(row(u"zezuzezo").kind, voices::VoiceEngineKind::Zezuzezo);
    EXPECT_EQ(row(u"elevenlabs").roles, voices::EngineRoles(R::MakesVoices));
    EXPECT_EQ(row(u"elevenlabs").kind, voices::VoiceEngineKind::Elevenlabs);
    EXPECT_EQ(row(u"system").kind, std::nullopt);
}

TEST(EngineCatalogue, DictationRowsFollowTheModelFolders)
{
    Rig rig;
    const QString root = rig.dir.filePath(u"models"_s);
    dictation::VoiceModelsRepository models(root, rig.prefs);
    // The list order matters: small is first and tiny second, and their rows are expected in that
    // order at the end of the list.
    const dictation::MoonshineModel &small = dictation::moonshineModels()[0];
    // The loop for this model picks out the first file by comparing addresses. That works because
    // it goes through the list by reference, so exactly one file ends up a byte short.
    const dictation::MoonshineModel &tiny = dictation::moonshineModels()[1];
    for (const dictation::MoonshineModelFile &f : small.files)
        sparse(models.dirFor(small) + u'/' + f.name, f.bytes);
    // One tiny file a byte short: the model is not installed.
    for (const dictation::MoonshineModelFile &f : tiny.files)
        sparse(models.dirFor(tiny) + u'/' + f.name, &f == &tiny.files.constFirst() ? f.bytes - 1 : f.bytes);

    // No studio and no key: the dictation rows depend on the models repository alone.
    const QList<EngineInfo> rows = speechEngines(nullptr, false, &models);
    // Stops the test here if the list is too short, since the next line indexes from the end.
    ASSERT_GE(rows.size(), 2);
    const EngineInfo &first = rows[rows.size() - 2];
    const EngineInfo &second = rows.back();
    EXPECT_EQ(first.id, u"moonshine-small"_s);
    EXPECT_EQ(first.state, voices::EngineState::Installed);
    EXPECT_EQ(first.onDisk, small.downloadBytes());
    EXPECT_EQ(second.id, u"moonshine-tiny"_s);
    EXPECT_EQ(second.state, voices::EngineState::CanDownload);
    // The incomplete model takes up disk space, yet its row reports no bytes; its size remains
    // that of the full download.
    EXPECT_EQ(second.onDisk, std::nullopt);
    EXPECT_EQ(second.size, tiny.downloadBytes());

    // The installed model counts; the packs' codec is not added for it.
    EXPECT_EQ(downloadsSummary(rows), u"1 installed · "_s + voices::engineSize(small.downloadBytes()));
    // Leaving the repository out removes exactly the two dictation rows and nothing else.
    EXPECT_EQ(speechEngines(nullptr).size(), rows.size() - 2);
}

TEST(EngineCatalogue, DownloadsCountTheCodecOnce)
{
    Rig rig;
    BridgedStudio &studio = rig.make(true);
    EXPECT_EQ(downloadsSummary(speechEngines(&studio)), u"Nothing downloaded"_s);

    // Installed after the studio was made: the next call must see the new files without a rebuilt
    // studio.
    rig.install(VoicePack::Design);
    rig.install(VoicePack::Light);
    // The sum is 3326599936, more than a 32-bit int can hold, so the first term is widened before
    // the addition. The last term is the codec, counted once for two packs.
    EXPECT_EQ(downloadedBytes(speechEngines(&studio)), qint64(2042833824) + 992615488 + 291150624);
    EXPECT_EQ(downloadsSummary(speechEngines(&studio)), u"2 installed · 3.3 GB"_s);

    // Zonos alone reads without the codec.
    Rig zonos;
    zonos.install(VoicePack::Zonos);
    EXPECT_EQ(downloadedBytes(speechEngines(&zonos.make(true))), 945161536);
}

TEST(EngineCatalogue, BetterReadEngineOffersTheNextStepUp)
{
    struct Case
    {
        const char *name;
        bool studio;
        bool libDir;
        VoiceFit fit;
        bool zonosAvailable;
        QList<VoicePack> installed;
        std::optional<QString> inUse;
        std::optional<QString> offered;
    };
    // At a good or unknown speed the offer is qwen-light; when reading is too slow it is zonos,
    // provided that one is available. No offer is made if the candidate is installed already, or
    // if the engine in use is the same or ranks higher. From the lowest up, the ranking seen here
    // is the system, basic and cloud voices, then zonos, qwen-light-q4, qwen-light and qwen.
    const Case cases[] = {
        {"no studio", false, false, VoiceFit::Fits, false, {}, u"system"_s, std::nullopt},
        {"no native folder", true, false, VoiceFit::Fits, false, {}, u"system"_s, std::nullopt},
        {"from the basic voice", true, true, VoiceFit::Fits, false, {}, u"zezuzezo"_s, u"qwen-light"_s},
        {"speed unknown, nothing in use", true, true, VoiceFit::Unknown, false, {}, std::nullopt, u"qwen-light"_s},
        {"from a cloud voice", true, true, VoiceFit::Fits, false, {}, u"elevenlabs"_s, u"qwen-light"_s},
        {"from the compact light voice", true, true, VoiceFit::Fits, false, {}, u"qwen-light-q4"_s,
         u"qwen-light"_s},
        {"already reading with it", true, true, VoiceFit::Fits, false, {}, u"qwen-light"_s, std::nullopt},
        {"reading with a better one", true, true, VoiceFit::Fits, false, {}, u"qwen"_s, std::nullopt},
        {"light already installed", true, true, VoiceFit::Fits, false, {VoicePack::Light}, u"system"_s,
         std::nullopt},
        {"too slow, Zonos not offered", true, true, VoiceFit::TooSlow, false, {}, u"system"_s, std::nullopt},
        {"too slow, Zonos offered", true, true, VoiceFit::TooSlow, true, {}, u"system"_s, u"zonos"_s},
        {"too slow, Zonos below the one in use", true, true, VoiceFit::TooSlow, true, {}, u"qwen-light-q4"_s,
         std::nullopt},
        {"too slow, Zonos installed", true, true, VoiceFit::TooSlow, true, {VoicePack::Zonos}, u"system"_s,
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (VoicePack pack : c.installed)
            rig.install(pack);
        rig.measure(c.fit);
        BridgedStudio *studio = c.studio ? &rig.make(c.libDir, Basic::Present, c.zonosAvailable) : nullptr;
        const std::optional<EngineInfo> better = betterReadEngine(speechEngines(studio), c.inUse, studio);
        // Both sides turn a missing value into "none", so an unexpected offer shows its id in the
        // failure message.
        EXPECT_EQ(better ? better->id.toStdString() : "none", c.offered ? c.offered->toStdString() : "none");
    }
}

// Ties the two functions together: a change of the default reading engine has to show in both.
TEST(EngineCatalogue, LiveReadingEngineWithoutAReadingChoice)
{
    EXPECT_EQ(deviceLineEngine(), voices::defaultReadingEngine());
}

TEST(SpeechHere, GathersTheRowsAndTheChoicesInUse)
{
    Rig rig;
    rig.install(VoicePack::Light);
    BridgedStudio &studio = rig.make(true, Basic::Present);

    // Without a reading-engine choice object the system voice is automatic.
    SpeechHere here = speechHere(&studio, true);
    EXPECT_EQ(here.readChosen, std::nullopt);
    // Holds although qwen-light is installed and the built-in voice is present: without the choice
    // object neither is picked automatically.
    EXPECT_EQ(here.readAutomatic, u"system"_s);
    // 992615488 bytes for the pack and 291150624 for the codec make 1283766112, shown as 1.3 GB.
    EXPECT_EQ(here.downloads(), u"1 installed · 1.3 GB"_s);
    // An unset id and an unknown id both give an empty result, so callers can pass a choice on
    // without checking it first.
    EXPECT_EQ(here.engine(std::nullopt), std::nullopt);
    EXPECT_EQ(here.engine(u"nothing"_s), std::nullopt);
    EXPECT_EQ(here.engine(u"qwen-light"_s)->state, voices::EngineState::Installed);
    QStringList reads;
    for (const EngineInfo &row : here.ready(voices::EngineRole::Reads))
        reads.append(row.id);
    // Packs that could still be downloaded are not ready and stay out; the order is that of the
    // rows.
    EXPECT_EQ(reads, (QStringList{u"qwen-light"_s, u"zezuzezo"_s, u"system"_s}));
    QStringList makes;
    for (const EngineInfo &row : here.ready(voices::EngineRole::MakesVoices))
        makes.append(row.id);
    // Present because the rows were gathered with a key. The installed qwen-light reads but does
    // not make voices.
    EXPECT_EQ(makes, QStringList{u"elevenlabs"_s});

    // The stored choice in the preferences file, through the real choice object.
    {
        // Lives only in this block. speechHere() is not handed the reader, yet what it reports
        // depends on the reader being alive.
        voices::DeviceReadEngine reader(rig.prefs, &studio);
        here = speechHere(&studio, false);
        EXPECT_EQ(here.readChosen, std::nullopt);
        // With nothing chosen, the engine in use falls back to the automatic one.
        EXPECT_EQ(here.readInUse(), reader.automatic());
        await(reader.choose(u"zezuzezo"_s));
        // A second store on the same path reads the file itself, which shows that the choice
        // reached the disk and not just the first store's memory.
        data::PreferencesStore reread(rig.dir.filePath(u"preferences.json"_s));
        EXPECT_EQ(reread.value(u"readAloudEngine"_s).toString(), u"zezuzezo"_s);
        here = speechHere(&studio, false);
        EXPECT_EQ(here.readChosen, u"zezuzezo"_s);
        EXPECT_EQ(here.readInUse(), u"zezuzezo"_s);
    }
    // The reader is gone, so no choice is reported, although the preferences file still holds one.
    EXPECT_EQ(speechHere(&studio, false).readChosen, std::nullopt);

    // Dictation choices come from the models state.
    dictation::VoiceModelsState models;
    // No entries at all: nothing can be in use.
    EXPECT_EQ(speechHere(nullptr, false, nullptr, &models).dictationInUse(), std::nullopt);
    for (const dictation::MoonshineModel &model : dictation::moonshineModels()) {
        dictation::ModelEntry entry;
        entry.model = model;
        // The model ids lack the prefix that the rows carry: `tiny` here is `moonshine-tiny` in
        // the results.
        entry.status = model.id == u"tiny" ? dictation::ModelStatus::Installed : dictation::ModelStatus::Absent;
        models.entries.append(entry);
    }
    here = speechHere(nullptr, false, nullptr, &models);
    EXPECT_EQ(here.dictationChosen, std::nullopt);
    // Nothing was chosen; tiny is in use because it is the one installed model.
    EXPECT_EQ(here.dictationInUse(), u"moonshine-tiny"_s);
    models.chosenId = u"small"_s; // not installed: no choice in use
    EXPECT_EQ(speechHere(nullptr, false, nullptr, &models).dictationChosen, std::nullopt);
    // Entry 0 is small. Once it is installed, the id chosen earlier takes effect, and small also
    // replaces tiny as the automatic model.
    models.entries[0].status = dictation::ModelStatus::Installed;
    here = speechHere(nullptr, false, nullptr, &models);
    EXPECT_EQ(here.dictationChosen, u"moonshine-small"_s);
    EXPECT_EQ(here.dictationAutomatic, u"moonshine-small"_s);
}

TEST(EngineCatalogue, SizesAndTheInUseMarkOfTheStatusLine)
{
    // Units are decimal, and the unit is picked before rounding: 999999999 is below 1000000000, so
    // it stays in megabytes and rounds up to 1000 MB instead of becoming 1.0 GB. Halves round up,
    // so 500000 gives 1 MB and 499999 gives 0 MB.
    const std::pair<qint64, const char *> sizes[] = {
        {2079448256, "2.1 GB"}, {992615488, "993 MB"}, {628905056, "629 MB"}, {999999999, "1000 MB"},
        {1000000000, "1.0 GB"}, {0, "0 MB"},           {500000, "1 MB"},      {499999, "0 MB"},
    };
    for (const auto &[bytes, text] : sizes) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(voices::engineSize(bytes).toStdString(), text);
    }

    Rig rig;
    rig.install(VoicePack::Light);
    rig.measure(VoiceFit::TooSlow);
    const QList<EngineInfo> rows = speechEngines(&rig.make(true), true);
    // The id must be in the list, as the row found is used without a check for the end.
    auto line = [&](QStringView id, bool inUse) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const EngineInfo &r) { return r.id == id; });
        return row->subtitle(inUse).toStdString();
    };
    // The mark goes last, behind the installed mark and the warning about slow reading.
    EXPECT_EQ(line(u"qwen-light", true), "Qwen3-TTS 0.6B · 993 MB · installed" + slow.toStdString() + " · in use");
    EXPECT_EQ(line(u"system", true), "this device’s own · built in · in use");
    EXPECT_EQ(line(u"elevenlabs", true), "ElevenLabs · your key is added · in use");
    // The mark follows the argument alone, so it appears even on an engine that cannot run here.
    EXPECT_EQ(line(u"ming", true), "Ming-3.0 · not available on this device yet · in use");
}

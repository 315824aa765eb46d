/*
 * Builds a speech setup for screen tests in which downloads, checksums, preferences and removals
 * run through real classes while the network and the studio are scripted. One small file table
 * supplies both the catalogue given to the packs repository and the bodies the fake host sends, so
 * sizes and digests agree unless a test swaps a reply. A removal clicked on a screen goes through
 * the voices holder and the studio to a recording wrapper, then to the repository. A test builds
 * the world, swaps replies if it needs to, shows a screen, then finds, clicks and waits by object
 * name.
 */
#pragma once

#include "speechfakes.h"
#include "support/fakeprovider.h"

#include "common/errors.h"
#include "common/fakeclock.h"
#include "common/providers.h"
#include "data/appdatabase.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"
#include "testsupport.h"
#include "voicelib/stores/voicelibraries.h"
#include "voicelib/stores/voicelibrary.h"
#include "voicelib/voicescubit.h"
#include "voices/devicereadengine.h"
#include "voices/httpmodeldownloader.h"
#include "voices/voicehosts.h"
#include "voices/voicepacksrepository.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkProxy>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace tolvi::voicelib::test {

using testsupport::FakeProvider;
using testsupport::FakeReply;

// The first part has to match the owner that the SpeechWorld constructor stores in the
// preferences, and the closing slash lets serve() append a file name directly. If either differs,
// the repository's requests miss the routes set on the host.
inline constexpr QByteArrayView qwenRoute = "/qwen-owner/Qwen3-TTS-GGUF/resolve/b7ee2e8c7459c3bea99da23e3d178125a7d1713c/";

// The real pack table with every file a little over a megabyte (or the
// light pack's of the size given), its digest that of what the host serves.
class SmallPackTable
{
public:
    explicit SmallPackTable(qint64 lightBytes = 0)
    {
        const voices::VoicePackCatalogue real = voices::VoicePackCatalogue::standard();
        int n = 0;
        // Turns a real entry into a small one. The running number n sets the size and seeds the
        // pattern, so files differ in length and content: n = 0 gives 1048576 bytes, n = 1 gives
        // 1052675. The name is kept, since bodies and routes are looked up by it.
        const auto add = [&](voices::VoicePackFile file) {
            const bool light = file.name == voices::info(voices::VoicePack::Light).file.name;
            const qint64 bytes = light && lightBytes > 0 ? lightBytes : (1 << 20) + 4099 * n;
            QByteArray body = FakeProvider::pattern(7919 * n, bytes);
            // The digest has to be stored in the member array first, because sha256 is only a view
            // of these characters; a view of a local would dangle once add returns.
            m_digests[n] = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
            file.bytes = bytes;
            file.sha256 = QLatin1StringView(m_digests[n]);
            m_bodies.insert(file.name.toString(), body);
            ++n;
            return file;
        };
        for (std::size_t i = 0; i < real.packFiles.size(); ++i)
            catalogue.packFiles[i] = add(real.packFiles[i]);
        catalogue.codec = add(real.codec);
        for (int i = 0; i < 3; ++i)
            catalogue.zonosDownload[i] = add(real.zonosDownload[i]);
        // The installed list repeats the download list, so its sizes and digests are the shrunken
        // ones too.
        catalogue.zonosInstalled = catalogue.zonosDownload;
    }
    // A copied catalogue would still hold views into the digests of the original table, so copying
    // is ruled out.
    SmallPackTable(const SmallPackTable &) = delete;

    // A file that is not in the table gives an empty body rather than an error.
    QByteArray body(const voices::VoicePackFile &file) const { return m_bodies.value(file.name.toString()); }

    voices::VoicePackCatalogue catalogue{};

private:
    // One slot for each call of add, indexed by n, so a table with more than twelve files needs a
    // larger array. The fixed array also keeps the digests in place under the views in the
    // catalogue.
    std::array<QByteArray, 12> m_digests;
    QHash<QString, QByteArray> m_bodies;
};

// The real repository, noting whether the reading choice was still stored
// when a pack's files were removed.
class WatchedPacks : public voices::VoicePacksRepositoryPort
{
public:
    WatchedPacks(voices::VoicePacksRepository &real, data::PreferencesStore &preferences)
        : m_real(real), m_preferences(preferences)
    {
    }

    // One entry for each call of remove, refused ones included; nullopt means that no choice was
    // stored at that moment. An empty list shows that no removal was asked for.
    QList<std::optional<QString>> choiceAtRemove;
    // When set, a removal fails with this sentence and leaves the files.
    std::optional<QString> refusal;

    bool isInstalled(voices::VoicePack pack) const override { return m_real.isInstalled(pack); }
    QCoro::Task<void> download(voices::VoicePack pack, ai::CancelToken token,
                               std::function<void(qint64, qint64)> onProgress) override
    {
        return m_real.download(pack, std::move(token), std::move(onProgress));
    }
    // This is a plain function returning a task, not a coroutine, so the choice is read and a
    // refusal thrown at the call itself, before any file is touched. The note comes before the
    // refusal so that refused calls are recorded as well.
    QCoro::Task<void> remove(voices::VoicePack pack) override
    {
        choiceAtRemove.append(m_preferences.getString(voices::DeviceReadEngine::choiceKey.toString()));
        if (refusal)
            throw UserError(*refusal);
        return m_real.remove(pack);
    }

private:
    voices::VoicePacksRepository &m_real;
    data::PreferencesStore &m_preferences;
};

// The scripted studio over the real packs repository.
class PackStudio : public ScriptedStudio
{
public:
    PackStudio(data::PreferencesStore &preferences, voices::VoicePacksRepositoryPort &packs)
        : ScriptedStudio(preferences), m_packs(packs)
    {
    }
    // Hands out the port it was given. SpeechWorld passes the watched packs here, which is how
    // removals asked for through the studio get recorded.
    voices::VoicePacksRepositoryPort *packRepository() const override { return &m_packs; }
    std::optional<voices::VoicePack> speakPack() const override
    {
        // The order is the preference: with Natural4 and Light both installed the answer is
        // Natural4. The packs are asked on each call, so a download or removal shows at once.
        for (voices::VoicePack p : {voices::VoicePack::Natural, voices::VoicePack::Natural4, voices::VoicePack::Light,
                                    voices::VoicePack::Light4}) {
            if (m_packs.isInstalled(p))
                return p;
        }
        return std::nullopt;
    }

private:
    voices::VoicePacksRepositoryPort &m_packs;
};

// A temporary home with the real voices holder, the real libraries over a
// real session, the real packs repository against a loopback host serving
// the small table, the reading choice, and a window with the Providers.
struct SpeechWorld
{
    // Members are built in this order and destroyed in reverse. The folder comes first because the
    // initialisers below take their paths from it, and the window comes last so that its screens
    // go before the holders they point to.
    QTemporaryDir dir;
    FakeProvider host;
    SmallPackTable table;
    data::PreferencesStore prefs{dir.filePath(QStringLiteral("preferences.json"))};
    voices::HttpModelDownloader downloader;
    std::unique_ptr<voices::VoicePacksRepository> repo;
    std::unique_ptr<WatchedPacks> packs;
    std::unique_ptr<PackStudio> studio;
    FakeClock clock;
    data::AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    data::ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    data::ProjectSession session{projects, {}, clock};
    VoiceLibrary shelf{VoiceLibrary::inFolder, dir.filePath(QStringLiteral("voices"))};
    VoiceLibraries libraries{shelf, session};
    std::unique_ptr<voices::DeviceReadEngine> reader;
    std::unique_ptr<VoicesCubit> voices;
    Providers providers;
    QWidget window;

    explicit SpeechWorld(qint64 lightBytes = 0) : table(lightBytes)
    {
        // Without a QApplication the cast gives null and the theme is left alone.
        if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
            shell::applyTheme(*app, shell::buildTheme(shell::TolviThemeKind::Paper));
        // Requests must reach the local host directly; a proxy set on the machine could otherwise
        // take them.
        downloader.client().setProxy(QNetworkProxy::NoProxy);
        data::PreferencesStore::Changes changes;
        changes.setString(voices::VoiceHosts::modelHostKey.toString(), host.base().toString() + QStringLiteral("/"))
            .setString(voices::VoiceHosts::qwenOwnerKey.toString(), QStringLiteral("qwen-owner"));
        // The host and owner are written before the repository is built on these preferences, so
        // it cannot see them unset.
        prefs.write(changes);
        repo = std::make_unique<voices::VoicePacksRepository>(dir.path(), downloader, prefs,
                                                              voices::VoicePacksRepository::DecoderPreparer{},
                                                              table.catalogue);
        packs = std::make_unique<WatchedPacks>(*repo, prefs);
        studio = std::make_unique<PackStudio>(prefs, *packs);
        // Pack files and the codec get good replies by default. The zonosDownload files are in the
        // table but have no route here, so a test that fetches them has to serve them first.
        for (const voices::VoicePackFile &file : table.catalogue.packFiles)
            serve(file, good(file));
        serve(table.catalogue.codec, good(table.catalogue.codec));
        reader = std::make_unique<voices::DeviceReadEngine>(prefs, studio.get());
        voices = std::make_unique<VoicesCubit>(studio.get(), &libraries);
        // The first load is waited for, so a screen shown by a test starts from a loaded state.
        QCoro::waitFor(voices->load());
        providers.provide(*voices);
        providers.attachTo(&window);
        // A layout built with the window as its parent becomes the window's layout and belongs to
        // it; show() relies on it being there.
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
        window.resize(760, 1400);
    }
    // Closes the holder while the studio, libraries and repository it uses are still alive; the
    // members are destroyed after this body.
    ~SpeechWorld() { voices->close(); }

    const voices::VoicePackFile &fileOf(voices::VoicePack pack) const { return table.catalogue.fileOf(pack); }
    // The constructor calls this with good replies, and tests call it again for the same file to
    // put a stalled or damaged reply in its place.
    void serve(const voices::VoicePackFile &file, FakeReply reply)
    {
        host.replace("GET", qwenRoute.toByteArray() + file.name.toString().toUtf8(), std::move(reply));
    }
    // Returns a reply of its own for the caller to alter: changing its body leaves the table's
    // bytes and digest as they were.
    FakeReply good(const voices::VoicePackFile &file) const
    {
        FakeReply r;
        r.body = table.body(file);
        return r;
    }
    // Puts the pack's files in place as if downloaded earlier.
    void install(voices::VoicePack pack) const
    {
        // The codec is written beside the pack's own file, as a pack needs both to count as
        // installed.
        for (const voices::VoicePackFile *file : {&fileOf(pack), &std::as_const(table).catalogue.codec}) {
            // Opening a file for writing does not create its folders, so they are made first.
            QDir().mkpath(QFileInfo(repo->pathOf(*file)).path());
            QFile f(repo->pathOf(*file));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(table.body(*file));
        }
    }
    // An index of `count` shelf voices, written as the library keeps it
    // (their clips are not there), for the long lists.
    void writeShelf(int count) const
    {
        QJsonArray records;
        for (int i = 0; i < count; ++i) {
            // Padding keeps text order equal to number order: record 7 has the id v000000007 and
            // the name Voice 0007. Names keep that order up to 9999.
            records.append(QJsonObject{{u"id"_qs, u"v%1"_qs.arg(i, 9, 10, QChar(u'0'))},
                                       {u"name"_qs, u"Voice %1"_qs.arg(i, 4, 10, QChar(u'0'))},
                                       {u"description"_qs, u"calm, low and even"_qs},
                                       {u"transcript"_qs, u"Hello there."_qs},
                                       {u"seed"_qs, i},
                                       {u"engine"_qs, u"qwen3-tts-12hz"_qs},
                                       {u"createdAt"_qs, u"2026-01-01T00:00:00.000Z"_qs}});
        }
        QDir().mkpath(shelf.folder());
        QFile index(shelf.folder() + QStringLiteral("/voices.json"));
        // Opening for writing alone empties the file, so a second call replaces the earlier index
        // instead of adding to it.
        EXPECT_TRUE(index.open(QIODevice::WriteOnly));
        index.write(QJsonDocument(QJsonObject{{u"voices"_qs, records}}).toJson());
    }
    QStringList partFiles() const
    {
        QStringList parts;
        // Searches the whole temporary home, so an unfinished download is found in whichever
        // subfolder it was being written.
        QDirIterator it(dir.path(), {QStringLiteral("*.part")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            parts << QFileInfo(it.next()).fileName();
        return parts;
    }

    // Puts a screen into the window and shows it.
    template<typename Screen>
    Screen *show(Screen *screen)
    {
        // Adding the screen to the layout makes the window its parent, and with that its owner;
        // the caller must not delete the returned pointer as well.
        window.layout()->addWidget(screen);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return screen;
    }

    // The shown widget of that name (a redrawn screen keeps its old widgets
    // hidden until they go).
    template<typename T = QWidget>
    T *find(const QString &key) const
    {
        // isVisible() also needs the parents to be shown, so nothing is found before show() has
        // run. A widget with the right name but another type is passed over.
        for (T *w : window.findChildren<T *>(key)) {
            if (w->isVisible())
                return w;
        }
        return nullptr;
    }
    template<typename T = QWidget>
    T *waitFor(const QString &key, int ms = 10000) const
    {
        T *found = nullptr;
        // Keeps looking the widget up until it shows or the time is over, and then gives null. The
        // pointer may go stale when the screen redraws, so look it up again after a change.
        tolvi::test::waitUntil([&] { return (found = find<T>(key)) != nullptr; }, ms);
        return found;
    }
    QString text(const QString &key) const
    {
        if (auto *label = find<QLabel>(key))
            return label->text();
        if (auto *button = find<QAbstractButton>(key))
            return button->text();
        // Differs from an empty string, so a missing widget is not taken for one with no text.
        return QStringLiteral("(none)");
    }
    bool click(const QString &key) const
    {
        // A hidden, missing or disabled button gives false and no event is sent. True means that
        // the click was delivered, not that the work it started is done, so tests wait for the
        // result afterwards.
        auto *button = find<QAbstractButton>(key);
        if (!button || !button->isEnabled())
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }
    QString snackText() const
    {
        // No bar on show gives an empty string, which tests use to tell that nothing was said.
        shell::SnackBar *bar = shell::SnackBarArea::of(const_cast<QWidget *>(&window)).current();
        return bar ? bar->text() : QString();
    }
    // A field of the preferences file, read with jq.
    QString jq(const QString &filter) const
    {
        // Reads the file on disk, not the values held in memory, and needs the jq program on the
        // machine. Output is JSON: a string comes back with its quotes, as in "qwen-light", and a
        // missing field as null.
        return tolvi::test::runIn(dir.path(), QStringLiteral("jq"), {QStringLiteral("-c"), filter,
                                                                     prefs.path()});
    }
};

} // namespace tolvi::voicelib::test

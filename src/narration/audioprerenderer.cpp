/*
 * Makes narration audio in the background and serves the stored takes to reading, editor and
 * playback. The timer and the controls call `tick`, which runs at most one pass at a time; a pass
 * counts what each page has, then lets `next` choose work and speaks it into the store segment by
 * segment. Controls don't call into a running pass: they set shared fields such as `m_rescan`,
 * `m_queue` and `m_holds`, or cancel the current take, and the pass reads these between takes.
 * Progress leaves through `publish`. A resumed coroutine tests a lifetime token before it touches
 * members again.
 */
#include "audioprerenderer.h"

#include "audiobookplan.h"

#include "common/clock.h"
#include "common/timed.h"
#include "data/projectsession.h"
#include "editor/editorops.h"
#include "voicelib/stores/pronunciationrepository.h"
#include "voicelib/stores/voicelibraries.h"
#include "voices/opusstream.h"
#include "voices/routingvoiceengine.h"
#include "voices/speechmarkup.h"
#include "voices/streamaudioout.h"
#include "voices/voiceengine.h"
#include "voices/voicestudioport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>

namespace tolvi::narration {

using namespace std::chrono_literals;

// Id of the made-up node under which `next` hands out the book and chapter titles. It appears in
// the published `sceneId` and `scenes` just as a page's id does.
const QString AudioPrerenderer::titlesId = QStringLiteral("_titles");

namespace {

// Lets plain functions start a task without awaiting it. The task is taken by value, so it lives
// in this coroutine's frame until it ends, and a standard exception from it stops here, as no
// caller is left to receive it.
QCoro::Task<void> dropFailure(QCoro::Task<void> task)
{
    try {
        co_await task;
    } catch (const std::exception &) {
    }
}

qint64 micros(std::chrono::microseconds d) { return d.count(); }

// The segments' keys and those of them the store already holds; each key is
// marked used, so the pass's sweep keeps its take.
template<typename Segment>
QCoro::Task<std::pair<QStringList, QSet<QString>>> keysHeld(std::shared_ptr<AudioStore> audio,
                                                            const QList<Segment> &segments, QSet<QString> &used)
{
    QStringList keys;
    for (const Segment &k : segments) {
        keys.append(k.key);
        used.insert(k.key);
    }
    QSet<QString> have;
    if (audio) {
        auto asking = audio->rendered(keys);
        const QStringList found = co_await asking;
        have = QSet<QString>(found.begin(), found.end());
    }
    co_return std::pair{keys, have};
}

// Modification time in microseconds since the epoch; none when the path
// does not exist.
std::optional<qint64> modified(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    // Seconds and nanoseconds are folded into one number: 2 s and 5000 ns give 2'000'005.
    return qint64(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
}

// A file that can't be opened yields "-", which no hex digest equals. A missing metadata file is
// thus a steady part of the stamp in `keyed`, and the stamp changes once the file appears.
QString sha1OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("-");
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Walks depth first, a page before the pages below it, and also descends into nodes that aren't
// pages themselves. Nodes without a file are left out, and `next` relies on that when it
// dereferences `page.file`.
void collectPages(const format::BinderNode &node, QList<format::BinderNode> &out)
{
    for (const format::BinderNode &child : node.children) {
        if (child.kind == format::NodeKind::Text && child.file)
            out.append(child);
        collectPages(child, out);
    }
}

} // namespace

// An unset change keeps the old value. `scene`, `sceneId` and `problem` are optional in the state
// as well, so their changes are nested: leaving `.problem` out keeps the message, while giving it
// an empty optional clears it.
PrerenderState PrerenderState::copyWith(const Changes &c) const
{
    PrerenderState n = *this;
    if (c.scene)
        n.scene = *c.scene;
    if (c.sceneId)
        n.sceneId = *c.sceneId;
    if (c.done)
        n.done = *c.done;
    if (c.total)
        n.total = *c.total;
    if (c.waiting)
        n.waiting = *c.waiting;
    if (c.revision)
        n.revision = *c.revision;
    if (c.scenes)
        n.scenes = *c.scenes;
    if (c.queued)
        n.queued = *c.queued;
    if (c.paused)
        n.paused = *c.paused;
    if (c.problem)
        n.problem = *c.problem;
    if (c.live)
        n.live = *c.live;
    return n;
}

AudioPrerenderer::AudioPrerenderer(voicelib::VoiceLibraries *libraries, data::ProjectSession &session,
                                   Settings settings, voices::VoiceStudioPort *studio, Clock *clock, Random random)
    : m_libraries(libraries), m_session(session), m_settings(std::move(settings)), m_studio(studio),
      m_clock(clock ? *clock : systemClock()), m_random(std::move(random))
{
    // The generator sits behind a shared pointer so that copies of the function draw from one
    // sequence instead of each repeating it.
    if (!m_random) {
        auto generator = std::make_shared<QRandomGenerator>(QRandomGenerator::securelySeeded());
        m_random = [generator] { return generator->generate(); };
    }
}

AudioPrerenderer::~AudioPrerenderer()
{
    // This asks the current take to stop but doesn't wait for it. The pass may resume after the
    // object is gone, which is why it tests `alive` after its awaits.
    if (m_cancel)
        m_cancel->cancel();
}

Subscription AudioPrerenderer::watch(std::function<void(const PrerenderState &)> listener)
{
    return m_holder.listen(std::move(listener));
}

Subscription AudioPrerenderer::listen(std::function<void(const AudioPrerendererState &)> listener)
{
    return m_view.listen(std::move(listener));
}

void AudioPrerenderer::publish(const PrerenderState::Changes &changes)
{
    // After `close` a change is dropped, neither merged nor sent. Otherwise both holders get the
    // new state, the second one a smaller view of it, and the wake at the end lets `whenMade` look
    // again for its take.
    if (m_holder.isClosed())
        return;
    const PrerenderState next = m_holder.state().copyWith(changes);
    m_holder.publish(next);
    m_view.publish(AudioPrerendererState{next.scenes, next.sceneId, next.queued, next.revision, next.problem});
    m_published.wake();
}

// Availability -------------------------------------------------------------

std::optional<QString> AudioPrerenderer::unavailable() const
{
    // The order matters: this first test guards the later ones, which dereference the studio and
    // its library folder. The first reason that applies is the one returned, and `renderNow` shows
    // it to the user as `problem`.
    if (!m_studio || !m_studio->nativeLibraryFolder())
        return QStringLiteral("This version of Tolvi has no engine that reads in a voice of your own.");
    if (!m_studio->canSpeak())
        return QStringLiteral("Download a voice engine first, in Settings \u25B8 Speech \u25B8 Voice engines.");
    if (m_studio->speed().systemHere())
        return QStringLiteral("You chose the system voice on this device, in Settings \u25B8 Speech \u25B8 Read aloud.");
    if (!voices::hasNativeCodecs(*m_studio->nativeLibraryFolder()))
        return QStringLiteral("This version can\u2019t store audio (no Opus encoder).");
    if (!voicelib::narratorVoiceIn(m_session))
        return QStringLiteral("Choose the narrator\u2019s voice first.");
    return std::nullopt;
}

// An export stands in for the user's setting, but not for an engine, a narrator or an open
// project. `on` adds the pause to this, which an export overrides as well.
bool AudioPrerenderer::usable() const
{
    return (m_settings().prerenderAudio || m_forExport) && !unavailable() && m_session.current().has_value();
}

bool AudioPrerenderer::on() const { return usable() && (!current().paused || m_forExport); }

// Live reading and holds come first even during an export. The quiet time after a release is
// different: an export skips it, while an ordinary pass released at 10 s stays back until 10 s
// plus `afterRelease`.
bool AudioPrerenderer::yieldToReader() const
{
    if (m_live || m_holds > 0)
        return true;
    if (m_forExport || !m_releasedAt)
        return false;
    return m_clock.monotonicMicros() - *m_releasedAt < micros(afterRelease);
}

bool AudioPrerenderer::canStartNow() const
{
    const PrerenderState &s = current();
    if (m_live || s.paused)
        return false;
    // A waiting pass can be hurried although its scene is set, so this test must come before the
    // one on `scene`. With no pass at work, one unfinished page is enough: 2 of 5 counts, 5 of 5
    // and 0 of 0 don't.
    if (s.waiting)
        return true;
    if (s.scene)
        return false;
    return std::any_of(s.scenes.begin(), s.scenes.end(),
                       [](const SceneAudio &a) { return a.total >= 1 && a.done != a.total; });
}

std::optional<QString> AudioPrerenderer::projectPath() const
{
    if (!m_session.current())
        return std::nullopt;
    return m_session.current()->summary.path;
}

// The same object is returned for as long as the project path stays the same. A running pass
// depends on that: it compares pointers to notice that another project was opened, while its own
// shared pointer keeps the former store alive.
std::shared_ptr<AudioStore> AudioPrerenderer::store()
{
    const std::optional<QString> path = projectPath();
    if (!path || !m_studio || !m_studio->nativeLibraryFolder())
        return nullptr;
    if (m_store && m_storePath == path)
        return m_store;
    m_store = std::make_shared<AudioStore>(*path, *m_studio->nativeLibraryFolder(), &m_clock);
    m_storePath = path;
    return m_store;
}

// Condenses what a pass depends on into one string, so that `run` can skip an unchanged project.
// It takes the newest modification time among the direct entries of four folders and two files; a
// subfolder counts by its own time, not by its contents, and a missing path counts as 0. Narrator
// and setting follow, as in "1700000000000000|v1|true".
QString AudioPrerenderer::projectStamp() const
{
    const std::optional<QString> path = projectPath();
    if (!path)
        return {};
    qint64 latest = 0;
    for (const char16_t *folder : {u"text", u"meta", u"codex", u"voices"}) {
        const QString dir = *path + QLatin1Char('/') + QString::fromUtf16(folder);
        const QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString &name : names)
            latest = std::max(latest, modified(dir + QLatin1Char('/') + name).value_or(0));
    }
    for (const char16_t *file : {u"project.json", u"structure.json"})
        latest = std::max(latest, modified(*path + QLatin1Char('/') + QString::fromUtf16(file)).value_or(0));
    const std::optional<QString> narrator = voicelib::narratorVoiceIn(m_session);
    return QString::number(latest) + QLatin1Char('|') + narrator.value_or(QStringLiteral("null")) + QLatin1Char('|')
        + (m_settings().prerenderAudio ? QStringLiteral("true") : QStringLiteral("false"));
}

// Ties a voice's key to its reference clip: the id, a colon and the first eight hex digits of the
// clip's digest, as in "v1:1a2b3c4d". A new clip under the same id leads to new segment keys, so
// takes made with the former clip are no longer found for it.
QString AudioPrerenderer::voiceKey(const QString &id, const QList<float> &clip)
{
    QByteArray raw(clip.size() * qsizetype(sizeof(float)), Qt::Uninitialized);
    for (qsizetype i = 0; i < clip.size(); ++i) {
        quint32 bits;
        const float f = clip.at(i);
        // Copying the bytes reads the float's bits within the aliasing rules, and the fixed byte
        // order makes the digest the same on any machine: 1.0f is 0x3F800000 and is written as 00
        // 00 80 3F.
        std::memcpy(&bits, &f, sizeof bits);
        qToLittleEndian(bits, raw.data() + i * 4);
    }
    const QByteArray digest = QCryptographicHash::hash(raw, QCryptographicHash::Sha1).toHex();
    return id + QLatin1Char(':') + QString::fromLatin1(digest.left(8));
}

// No id means the narrator, whose id is looked up first, so that a narrator asked for by id and
// one asked for as none share a cache entry.
QCoro::Task<std::optional<ResolvedVoice>> AudioPrerenderer::voice(std::optional<QString> id)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    if (!id) {
        if (!m_libraries)
            co_return std::nullopt;
        auto asking = m_libraries->narrator();
        id = co_await asking;
        if (!alive || !id)
            co_return std::nullopt;
    }
    // A voice without a reference is cached as none too. It isn't read again until the next pass
    // empties the cache in `run`.
    for (const auto &[known, resolved] : m_voices) {
        if (known == *id)
            co_return resolved;
    }
    std::optional<voices::VoiceReference> reference;
    if (m_libraries) {
        auto reading = m_libraries->reference(*id);
        reference = co_await reading;
        if (!alive)
            co_return std::nullopt;
    }
    std::optional<ResolvedVoice> resolved;
    if (reference)
        resolved = ResolvedVoice{voiceKey(*id, reference->clip), *reference};
    // The pass may have emptied the cache while the reference was read.
    if (std::none_of(m_voices.begin(), m_voices.end(), [&id](const auto &v) { return v.first == *id; }))
        m_voices.append({*id, resolved});
    co_return resolved;
}

// The question has an answer of its own just for a routing engine. With another engine, or with
// none, this says true, so the filter in `runPass` holds nothing back and a missing engine comes
// to light when a segment is to be spoken.
bool AudioPrerenderer::loaded(const std::optional<QString> &tag) const
{
    voices::VoiceEngine *engine = m_studio ? m_studio->engine() : nullptr;
    if (const auto *router = dynamic_cast<const voices::RoutingVoiceEngine *>(engine))
        return router->isLoaded(tag.value_or(QString()));
    return true;
}

QCoro::Task<Cast> AudioPrerenderer::cast()
{
    // Without libraries no saved voice can be read.
    const VoiceExists exists = m_libraries ? VoiceExists() : VoiceExists([](QString) -> QCoro::Task<bool> { co_return false; });
    auto reading = Cast::of(m_session, m_libraries, exists);
    co_return co_await reading;
}

// The order is front matter, draft, back matter. `next` works through pages in this order and
// takes the pages that follow the one being read from it.
QList<format::BinderNode> AudioPrerenderer::pages(const Cast &cast) const
{
    QList<format::BinderNode> out;
    const format::Structure &structure = cast.structure();
    collectPages(structure.frontMatter(), out);
    collectPages(structure.draft(), out);
    collectPages(structure.backMatter(), out);
    return out;
}

QCoro::Task<QList<AudioPrerenderer::Keyed>> AudioPrerenderer::keyed(format::BinderNode page, const Cast &cast,
                                                                    const voicelib::Pronunciations &pronunciations)
{
    const Narration narration = cast.at(page.id);
    const QString root = projectPath().value_or(QString());
    // The stamp gathers what the segments and their keys depend on: the narration, the content of
    // the page and of three metadata files, and the voices resolved so far. Contents are hashed
    // rather than dated, so a file saved again unchanged keeps the cached segments.
    QStringList parts{narration.stamp(), sha1OfFile(root + QLatin1Char('/') + page.file.value_or(QString()))};
    for (const char16_t *meta : {u"meta/speakers.json", u"meta/spoken.json", u"meta/pronunciations.json"})
        parts.append(sha1OfFile(root + QLatin1Char('/') + QString::fromUtf16(meta)));
    for (const auto &[id, resolved] : m_voices)
        parts.append(id + QLatin1Char('=') + (resolved ? resolved->key : QStringLiteral("null")));
    const QString stamp = parts.join(QLatin1Char('|'));
    const auto kept = m_sceneSegments.constFind(page.id);
    if (kept != m_sceneSegments.cend() && kept->first == stamp)
        co_return kept->second;

    const Lifetime::Alive alive = m_lifetime.alive();
    auto cutting = documentSegments(m_session, page, narration, pronunciations);
    const QList<AudioSegment> segments = co_await cutting;
    if (!alive)
        co_return QList<Keyed>();
    QList<Keyed> out;
    for (const AudioSegment &segment : segments) {
        auto resolving = voice(segment.voice);
        const std::optional<ResolvedVoice> resolved = co_await resolving;
        if (!alive)
            co_return QList<Keyed>();
        // A segment whose voice can't be resolved is left out altogether, so it counts neither as
        // done nor towards the page's total.
        if (resolved)
            out.append(Keyed{segment, AudioSegment::keyOf(segment.text, resolved->key)});
    }
    m_sceneSegments.insert(page.id, {stamp, out});
    co_return out;
}

void AudioPrerenderer::setScene(const QString &id, SceneAudio audio)
{
    // The fallback of -1 equals no real count. A page seen for the first time with 0 of 0 is
    // therefore published and not mistaken for unchanged.
    if (current().scenes.value(id, SceneAudio{-1, -1}) == audio)
        return;
    QMap<QString, SceneAudio> scenes = current().scenes;
    scenes.insert(id, audio);
    publish({.scenes = scenes});
}

// Recounts the pages into a copy of the map and publishes once at the end, if a count differs.
// Entries under other ids, such as `titlesId`, stay as they were.
QCoro::Task<void> AudioPrerenderer::refreshScenes(const Cast &cast, const voicelib::Pronunciations &pronunciations)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    const std::shared_ptr<AudioStore> audio = store();
    QMap<QString, SceneAudio> scenes = current().scenes;
    for (const format::BinderNode &page : pages(cast)) {
        auto cutting = keyed(page, cast, pronunciations);
        const QList<Keyed> segments = co_await cutting;
        if (!alive)
            co_return;
        QStringList keys;
        for (const Keyed &k : segments)
            keys.append(k.key);
        int done = 0;
        if (audio) {
            auto asking = audio->rendered(keys);
            done = int((co_await asking).size());
            if (!alive)
                co_return;
        }
        scenes.insert(page.id, SceneAudio{done, int(segments.size())});
    }
    if (scenes != current().scenes)
        publish({.scenes = scenes});
}

// The queue and the published set can differ: `runPass` takes a page out of the set when it starts
// on it, while the page stays in `m_queue` until nothing is left to make. Each is therefore
// cleared by its own test.
void AudioPrerenderer::dropQueued(const QString &id)
{
    m_queue.removeOne(id);
    m_from.remove(id);
    if (current().queued.contains(id)) {
        QSet<QString> queued = current().queued;
        queued.remove(id);
        publish({.queued = queued});
    }
}

void AudioPrerenderer::dropQueue(const QString &why)
{
    m_queue.clear();
    m_from.clear();
    publish({.queued = QSet<QString>(), .problem = std::optional(why)});
}

// Chooses one page and the segments to speak for it, in order. Queued pages come first, then the
// page being read with its followers, then the other pages in book order, and the titles last.
// None means that nothing is left that `filter` and `failed` allow. On the way the keys of visited
// pages are added to `used` and their counts are published.
QCoro::Task<std::optional<AudioPrerenderer::Choice>>
AudioPrerenderer::next(const Cast &cast, const voicelib::Pronunciations &pronunciations, QSet<QString> &used,
                       const QSet<QString> &failed, std::function<bool(const Keyed &)> filter, bool oneEngine)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    const std::shared_ptr<AudioStore> audio = store();
    const QList<format::BinderNode> all = pages(cast);
    auto pageIndex = [&all](const QString &id) -> qsizetype {
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (all.at(i).id == id)
                return i;
        }
        return -1;
    };
    QList<qsizetype> priority;
    // The loop runs over a copy because `dropQueued` removes entries from `m_queue`.
    const QStringList queue = m_queue;
    for (const QString &id : queue) {
        const qsizetype at = pageIndex(id);
        if (at < 0) {
            // Nothing can finish an id that names no page; left queued it
            // would make every pass leave each other scene at once.
            dropQueued(id);
            continue;
        }
        if (!priority.contains(at))
            priority.append(at);
    }
    if (m_readingDoc) {
        const qsizetype at = pageIndex(*m_readingDoc);
        if (at >= 0) {
            // The page being read and the two after it, cut off at the end of the book: at index 8
            // of 10 pages this adds 8 and 9.
            for (qsizetype i = at; i < std::min(at + 3, all.size()); ++i) {
                if (!priority.contains(i))
                    priority.append(i);
            }
        }
    }
    QList<qsizetype> candidates = priority;
    for (qsizetype i = 0; i < all.size(); ++i)
        candidates.append(i);

    const qint64 now = m_clock.wallMicros();
    const QString root = projectPath().value_or(QString());
    for (qsizetype at : candidates) {
        const format::BinderNode &page = all.at(at);
        const bool prior = priority.contains(at);
        // A page nobody asked for must have lain unchanged for `dueAge`, so that text still being
        // written isn't spoken at each save. Start-now and export waive the wait, and a file
        // without a readable time isn't due.
        bool due = prior || m_startNow || m_forExport;
        if (!due) {
            const std::optional<qint64> time = modified(root + QLatin1Char('/') + *page.file);
            due = time && now - *time >= micros(dueAge);
        }
        auto cutting = keyed(page, cast, pronunciations);
        const QList<Keyed> segments = co_await cutting;
        if (!alive)
            co_return std::nullopt;
        // This comes before the early exit for pages that aren't due, so that their keys still
        // reach `used` and their counts are still shown.
        auto holding = keysHeld(audio, segments, used);
        const std::pair<QStringList, QSet<QString>> held = co_await holding;
        if (!alive)
            co_return std::nullopt;
        const QStringList &keys = held.first;
        const QSet<QString> &have = held.second;
        // Counted per segment, not per distinct key: keys A, A, B with A stored give 2 of 3.
        const auto stored = std::count_if(keys.begin(), keys.end(), [&have](const QString &k) { return have.contains(k); });
        setScene(page.id, SceneAudio{int(stored), int(segments.size())});
        if (!due) {
            // Growing old enough changes no file and so no stamp. The flag keeps `run` from
            // recording the stamp, and a later tick looks at this page again.
            if (std::any_of(keys.begin(), keys.end(), [&have](const QString &k) { return !have.contains(k); }))
                m_deferred = true;
            continue;
        }
        // A node named in `renderNow` goes before the reading position, which counts just for the
        // page being read.
        std::optional<QString> startNode = m_from.contains(page.id) ? std::optional(m_from.value(page.id))
            : (m_readingDoc == page.id ? m_readingNode : std::nullopt);
        QList<Keyed> ordered = segments;
        if (startNode) {
            const auto p = std::find_if(segments.begin(), segments.end(),
                                        [&startNode](const Keyed &k) { return k.segment.nodeId == *startNode; });
            if (p != segments.begin() && p != segments.end()) {
                const qsizetype from = p - segments.begin();
                // The list is rotated, not cut, so the earlier segments are still made afterwards:
                // five segments started at index 2 come as 2, 3, 4, 0, 1. A node that isn't found,
                // or is the first, leaves the order alone.
                ordered = segments.mid(from) + segments.mid(0, from);
            }
        }
        QList<Keyed> pending;
        QSet<QString> seen;
        for (const Keyed &k : ordered) {
            if (!have.contains(k.key) && !seen.contains(k.key)) {
                seen.insert(k.key);
                pending.append(k);
            }
        }
        // Tested before failed keys are taken out: here the page has a take for each of its keys
        // and its request is fulfilled. A page with nothing but failures left is skipped below and
        // stays queued for now.
        if (pending.isEmpty()) {
            dropQueued(page.id);
            continue;
        }
        // A key that failed isn't offered again within the same pass; otherwise the loop in
        // `runPass` would choose it over and over.
        pending.removeIf([&failed](const Keyed &k) { return failed.contains(k.key); });
        if (pending.isEmpty())
            continue;
        // Pages that were asked for or are being read bypass the engine filter, so they don't wait
        // for other pages that suit a loaded engine.
        if (prior)
            co_return Choice{page, pending, int(segments.size())};
        pending.removeIf([&filter](const Keyed &k) { return !filter(k); });
        // Keeps just the segments with the same `g` as the first, the value that `loaded` is asked
        // about. With values x, y, x the choice holds the first and third, and the second is left
        // for a later call.
        if (oneEngine && !pending.isEmpty()) {
            const std::optional<QString> engine = voices::SpeechMarkup::styleOf(pending.first().segment.text).g;
            pending.removeIf([&engine](const Keyed &k) { return voices::SpeechMarkup::styleOf(k.segment.text).g != engine; });
        }
        if (!pending.isEmpty())
            co_return Choice{page, pending, int(segments.size())};
    }

    // The book and chapter titles the audiobook speaks.
    auto listing = spokenTitles(m_session, cast);
    const QList<std::pair<QString, std::optional<QString>>> titles = co_await listing;
    if (!alive)
        co_return std::nullopt;
    // Equal text in equal voice is kept once. The same words in two voices are two entries, since
    // they have different keys.
    QList<std::pair<QString, std::optional<QString>>> distinct;
    for (const auto &t : titles) {
        if (!distinct.contains(t))
            distinct.append(t);
    }
    // Titles are reached when no page gave a choice, and no waiting age applies to them. Their
    // segments carry no node id, as they stand for no place in a page.
    QList<Keyed> segments;
    for (const auto &[text, voiceId] : distinct) {
        auto resolving = voice(voiceId);
        const std::optional<ResolvedVoice> resolved = co_await resolving;
        if (!alive)
            co_return std::nullopt;
        if (!resolved)
            continue;
        segments.append(Keyed{AudioSegment{QString(), text, voiceId, 0}, AudioSegment::keyOf(text, resolved->key)});
    }
    auto holding = keysHeld(audio, segments, used);
    const QSet<QString> have = (co_await holding).second;
    QList<Keyed> pending;
    for (const Keyed &k : segments) {
        if (!have.contains(k.key) && !failed.contains(k.key)
            && std::none_of(pending.begin(), pending.end(), [&k](const Keyed &p) { return p.key == k.key; }))
            pending.append(k);
    }
    if (pending.isEmpty())
        co_return std::nullopt;
    format::BinderNode node;
    node.id = titlesId;
    node.kind = format::NodeKind::Text;
    node.title = QStringLiteral("Book and chapter titles");
    co_return Choice{node, pending, int(segments.size())};
}

// The mask keeps 30 bits, so a seed lies between 0 and 1'073'741'823 and fits the `int` handed to
// the engine.
qint64 AudioPrerenderer::drawSeed(const QSet<qint64> &taken)
{
    // A repeated seed would overwrite the other take's file.
    qint64 seed = qint64(m_random() & 0x3FFFFFFFu);
    while (taken.contains(seed))
        seed = qint64(m_random() & 0x3FFFFFFFu);
    return seed;
}

QCoro::Task<void> AudioPrerenderer::sleep(std::chrono::microseconds delay)
{
    auto signal = std::make_shared<Signal>();
    // The shot is dropped unrun when the pre-renderer goes first; dropping
    // it ends the sleep too, so that no pass stays suspended for ever. Only
    // the shot may hold `ending`.
    m_clock.singleShot(delay, &m_context,
                       [signal, ending = std::shared_ptr<void>(nullptr, [signal](void *) { signal->complete(); })] {
                           signal->complete();
                       });
    // Testing `done` before waiting ends the sleep at once when the signal was completed
    // beforehand.
    while (!signal->done)
        co_await signal->wakeup.next();
}

// Passes -------------------------------------------------------------------

QCoro::Task<void> AudioPrerenderer::tick()
{
    // A call during a running pass starts nothing new; it joins the others that wait below for the
    // end of that pass.
    if (!m_running) {
        m_running = true;
        // Object and token are parameters, not captures. Parameters are copied into the
        // coroutine's frame, while captures belong to this temporary lambda and would be gone at
        // the first resumption.
        [](AudioPrerenderer *self, const Lifetime::Alive alive) -> QCoro::Task<void> {
            try {
                auto running = timed([self] { return self->run(); });
                co_await running;
            } catch (const std::exception &) {
            }
            if (!alive)
                co_return;
            // Cleared before the wake, because `passDone` goes on waiting for as long as it is
            // set.
            self->m_running = false;
            self->m_passEnded.wake();
            // A rescan asked for during the pass gets a pass of its own now. The exchange resets
            // the flag first, so one request leads to one further tick.
            if (std::exchange(self->m_tickAfterPass, false) && !self->isClosed())
                dropFailure(self->tick());
        }(this, m_lifetime.alive());
    }
    auto waiting = passDone();
    co_await waiting;
}

QCoro::Task<void> AudioPrerenderer::passDone()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    // Another pass may have begun by the time this resumes, so the flag is tested again instead of
    // trusting a single wake.
    while (m_running) {
        co_await m_passEnded.next();
        if (!alive)
            co_return;
    }
}

QCoro::Task<void> AudioPrerenderer::run()
{
    if (isClosed() || !on())
        co_return;
    const QString stamp = projectStamp();
    // The cheap way out for the regular ticks: with no page asked for or being read, no rescan and
    // an unchanged stamp, there is nothing to look for.
    if (m_queue.isEmpty() && !m_readingDoc && !m_rescan && m_lastStamp == stamp)
        co_return;
    // Forgetting the voices makes the pass read their references again and notice a replaced clip.
    // The two flags are cleared before the pass starts, so that a value found afterwards was set
    // during it.
    m_voices.clear();
    m_rescan = false;
    m_deferred = false;
    const Lifetime::Alive alive = m_lifetime.alive();
    bool complete = false;
    try {
        auto passing = runPass();
        co_await passing;
        if (!alive)
            co_return;
        complete = on() && m_queue.isEmpty() && !m_deferred && !m_rescan;
    } catch (const std::exception &e) {
        // The next tick tries the pass again, but a scene asked for stops
        // waiting for it: left queued, its hourglass would stay for ever.
        if (!alive)
            co_return;
        if (!isClosed())
            dropQueue(QString::fromUtf8(e.what()));
    }
    // A stamp is recorded just when nothing is queued, deferred or marked for a rescan. Without
    // one, the next tick runs a pass even though no file has changed.
    m_lastStamp = complete ? std::optional(projectStamp()) : std::nullopt;
    m_startNow = false;
    publish({.scene = std::optional<QString>(), .sceneId = std::optional<QString>(), .waiting = false});
}

// Does the work of one pass: reads cast and pronunciations once, recounts the pages, then
// alternates between choosing a page and speaking its segments. Exceptions are left to `run`,
// which empties the queue and shows the message.
QCoro::Task<void> AudioPrerenderer::runPass()
{
    const std::shared_ptr<AudioStore> audio = store();
    if (!audio)
        throw UserError(QStringLiteral("No project open"));
    voices::VoiceEngine *engine = m_studio ? m_studio->engine() : nullptr;
    const Lifetime::Alive alive = m_lifetime.alive();
    auto casting = cast();
    const Cast projectCast = co_await casting;
    if (!alive)
        co_return;
    voicelib::PronunciationRepository pronunciationStore(m_session);
    auto loading = pronunciationStore.load();
    const voicelib::Pronunciations pronunciations = co_await loading;
    if (!alive)
        co_return;
    // Done before any audio is made, so that the counts of later pages are already right while the
    // first one is being spoken.
    auto refreshing = refreshScenes(projectCast, pronunciations);
    co_await refreshing;
    if (!alive)
        co_return;
    QSet<QString> used;
    QSet<QString> failed;
    // Pages whose remaining segments all failed leave the queue at the end.
    QSet<QString> failedScenes;

    const auto passStore = audio;
    // The pass keeps writing to the store it began with. Once another project is open, `store`
    // returns a different object and the loops end.
    const auto sameProject = [this, &passStore] { return store() == passStore; };
    while (on() && !isClosed() && !m_rescan && sameProject()) {
        // The first choice allows just segments whose engine is loaded. If that finds nothing, the
        // second call accepts any engine but keeps to one, so the pass doesn't load another engine
        // while a loaded one still has work.
        const auto ready = [this](const Keyed &k) { return loaded(voices::SpeechMarkup::styleOf(k.segment.text).g); };
        auto choosing = next(projectCast, pronunciations, used, failed, ready, false);
        std::optional<Choice> choice = co_await choosing;
        if (!alive)
            co_return;
        if (!choice) {
            auto again = next(projectCast, pronunciations, used, failed, [](const Keyed &) { return true; }, true);
            choice = co_await again;
            if (!alive)
                co_return;
        }
        if (!choice || isClosed() || !sameProject())
            break;
        const QString id = choice->page.id;
        QSet<QString> queued = current().queued;
        queued.remove(id);
        // `pending` holds a repeated key once, while `count` includes each segment. Keys A, A, B
        // with none stored give a count of 3 and 2 pending, so `done` starts at 1 and two takes
        // bring it to 3.
        int done = choice->count - int(choice->pending.size());
        publish({.scene = std::optional(choice->page.title),
                 .sceneId = std::optional(id),
                 .done = done,
                 .total = choice->count,
                 .waiting = false,
                 .queued = queued});
        // Remembered so that the loop can notice when the reader moves to another page or a new
        // starting node is asked for.
        const std::optional<QString> readingDoc = m_readingDoc;
        const std::optional<QString> from = m_from.contains(id) ? std::optional(m_from.value(id)) : std::nullopt;
        bool anyFailed = false;
        bool anyStored = false;
        for (const Keyed &k : choice->pending) {
            // The rest of the page is given up when the queue names other pages but not this one,
            // or when its starting node has changed. The outer loop then asks `next` again, which
            // puts the new request first.
            if ((!m_queue.isEmpty() && !m_queue.contains(id)) || m_rescan
                || (m_from.contains(id) ? std::optional(m_from.value(id)) : std::nullopt) != from)
                break;
            // Sleeps in short steps while a reader needs the engine, testing again after each.
            // Losing the conditions for a pass, a pause outside an export, closing or a rescan
            // also end the wait; the test below then leaves the page.
            while (yieldToReader() && usable() && !(current().paused && !m_forExport) && !isClosed() && !m_rescan) {
                if (!current().waiting)
                    publish({.waiting = true});
                auto sleeping = sleep(waitStep);
                co_await sleeping;
                if (!alive)
                    co_return;
            }
            // Moving on to another page ends this one, but stopping reading doesn't:
            // `m_readingDoc` is then empty and the page is carried on.
            if (!usable() || (current().paused && !m_forExport) || isClosed() || !sameProject()
                || (m_readingDoc && m_readingDoc != readingDoc) || m_rescan)
                break;
            // The choice may be old by now: `perform` or the audiobook can have stored a take for
            // this key in the meantime.
            auto checking = audio->has(k.key);
            const bool held = co_await checking;
            if (!alive)
                co_return;
            if (held)
                continue;
            auto resolving = voice(k.segment.voice);
            const std::optional<ResolvedVoice> resolved = co_await resolving;
            if (!alive)
                co_return;
            if (!resolved)
                continue;
            // Raised this late so that a project with all its audio made needs no engine. `run`
            // turns it into the message the user sees and empties the queue.
            if (!engine)
                throw UserError(QStringLiteral("No voice engine is ready to make audio."));
            auto seeding = audio->seedsOf(k.key);
            const QSet<qint64> seeds = co_await seeding;
            if (!alive)
                co_return;
            const qint64 seed = drawSeed(seeds);
            const voices::VoiceCancel cancel;
            // Records the take in progress for others to find: `hold`, `liveStarting` and
            // `clearAll` cancel it, `renderNow` does so if its page isn't queued, and
            // `renderingNow` waits for its signal.
            m_cancel = cancel;
            m_makingKey = k.key;
            m_makingScene = id;
            const auto making = std::make_shared<Signal>();
            m_making = making;
            enum class Outcome { Stored, Cancelled, Failed };
            Outcome outcome = Outcome::Cancelled;
            // Holds an exception that isn't the engine's own until the shared fields are reset and
            // waiters are told. Thrown on directly, it would leave them waiting for a signal that
            // never comes.
            std::exception_ptr other;
            std::optional<QString> failure;
            try {
                // A take spoken as the pre-renderer goes is still stored:
                // the store is this pass's own.
                auto speaking = engine->speak(k.segment.text, resolved->reference,
                                              voices::SpeakOptions{cancel, QStringLiteral("English"), int(seed)});
                const voices::VoiceAudio spoken = co_await speaking;
                auto adding = audio->add(k.key, spoken, seed);
                co_await adding;
                outcome = Outcome::Stored;
            } catch (const voices::VoiceEngineCancelled &) {
                // A cancelled segment isn't put in `failed`, so `next` offers it again once the
                // reader is done.
                outcome = Outcome::Cancelled;
            } catch (const voices::VoiceEngineException &e) {
                outcome = Outcome::Failed;
                failure = e.message();
            } catch (...) {
                other = std::current_exception();
            }
            if (!alive) {
                // Whoever waits for this take hears that its attempt ended.
                making->complete();
                co_return;
            }
            if (failure) {
                // One failure doesn't end the pass: the message is shown and the following
                // segments are still tried.
                failed.insert(k.key);
                anyFailed = true;
                if (!isClosed())
                    publish({.problem = failure});
            }
            // The fields are reset just while they still describe this take. This comes before
            // `complete`, so a waiter that resumes no longer finds the take marked as being made.
            if (m_making == making) {
                m_cancel.reset();
                m_makingKey.reset();
                m_makingScene.reset();
            }
            making->complete();
            if (other)
                std::rethrow_exception(other);
            // The higher `revision` tells listeners that stored audio changed, even where the
            // counts look alike. Count and scene map go out in the same publish, so no listener
            // sees one without the other.
            if (outcome == Outcome::Stored) {
                anyStored = true;
                ++done;
                if (!isClosed())
                    publish({.done = done,
                             .waiting = false,
                             .revision = current().revision + 1,
                             .scenes = [&] {
                                 QMap<QString, SceneAudio> scenes = current().scenes;
                                 scenes.insert(id, SceneAudio{done, choice->count});
                                 return scenes;
                             }()});
            }
        }
        if (anyFailed && !anyStored)
            failedScenes.insert(id);
    }
    for (const QString &id : std::as_const(failedScenes)) {
        if (m_queue.contains(id))
            dropQueued(id);
    }
    auto touching = audio->touch(used);
    co_await touching;
    if (!alive)
        co_return;
    // A pass without failures takes back the message of an earlier one. After a failure the
    // message stays visible.
    if (failed.isEmpty() && current().problem && !isClosed())
        publish({.problem = std::optional<QString>()});
}

// Controls -----------------------------------------------------------------

void AudioPrerenderer::start()
{
    // The callback starts the timer anew and doesn't await the tick, so the beat goes on during a
    // long pass. Ticks that fall into a running pass start no second one.
    m_timer = m_clock.createTimer([this] {
        dropFailure(tick());
        m_timer->start(period);
    });
    m_timer->start(period);
}

void AudioPrerenderer::pause() { publish({.paused = true}); }

void AudioPrerenderer::resume()
{
    publish({.paused = false});
    dropFailure(tick());
}

// Lifts what holds a pass back: the quiet time after reading, the pause, the unchanged stamp and,
// through `m_startNow`, the age a page must have. That last waiver holds until a pass ends.
void AudioPrerenderer::startNow()
{
    m_releasedAt.reset();
    m_startNow = true;
    m_lastStamp.reset();
    if (current().paused)
        publish({.paused = false});
    dropFailure(tick());
}

// During a pass the flag makes the loops stop early, and `m_tickAfterPass` starts a fresh pass
// when that one has ended. A plain tick would just join the pass that is stopping.
void AudioPrerenderer::rescan()
{
    m_rescan = true;
    m_lastStamp.reset();
    if (m_running)
        m_tickAfterPass = true;
    else
        dropFailure(tick());
}

// Switching off merely clears the flag, and a running pass finds at its next test whether the
// user's setting still allows it. Switching on also drops the stamp and the quiet time, so the
// pass can begin at once.
void AudioPrerenderer::forExport(bool on)
{
    m_forExport = on;
    if (!on)
        return;
    m_lastStamp.reset();
    m_releasedAt.reset();
    dropFailure(tick());
}

void AudioPrerenderer::hold()
{
    // Holds are counted, so two holds need two releases. The cancelled take is lost, but its
    // segment is chosen again later.
    ++m_holds;
    if (m_cancel)
        m_cancel->cancel();
}

void AudioPrerenderer::release()
{
    if (m_holds > 0)
        --m_holds;
    // The quiet time starts with the last release, not with an earlier one while another hold
    // remains.
    if (m_holds == 0)
        m_releasedAt = m_clock.monotonicMicros();
}

QCoro::Task<void> AudioPrerenderer::clearAll()
{
    const std::shared_ptr<AudioStore> audio = store();
    if (!audio)
        co_return;
    // Flag and cancel bring a running pass to its end, and the store is cleared after that.
    // Cleared sooner, it could still receive the take being made.
    m_rescan = true;
    if (m_cancel)
        m_cancel->cancel();
    publish({.revision = current().revision + 1, .scenes = QMap<QString, SceneAudio>(),
             .problem = std::optional<QString>()});
    const Lifetime::Alive alive = m_lifetime.alive();
    auto waiting = passDone();
    co_await waiting;
    if (!alive)
        co_return;
    auto clearing = audio->clear();
    co_await clearing;
    if (!alive)
        co_return;
    // The ending pass may have published counts since the first publish, so the map is emptied
    // again. The rescan that follows counts anew and makes the audio again where a pass is
    // allowed.
    m_sceneSegments.clear();
    publish({.revision = current().revision + 1, .scenes = QMap<QString, SceneAudio>(),
             .problem = std::optional<QString>()});
    rescan();
}

void AudioPrerenderer::close()
{
    // Without the timer no further regular tick comes, and later changes are dropped by `publish`.
    // The wake lets a waiting `whenMade` see that the holder is closed and give up.
    m_timer.reset();
    m_holder.close();
    m_view.close();
    m_published.wake();
}

// Stored takes for reading, the editor and playback -------------------------

QCoro::Task<QList<SegmentAt>> AudioPrerenderer::segmentsIn(std::shared_ptr<editor::EditorOps> ops, QString docId)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto casting = cast();
    const Cast projectCast = co_await casting;
    if (!alive)
        co_return QList<SegmentAt>();
    const Narration narration = projectCast.at(docId);
    voicelib::PronunciationRepository pronunciationStore(m_session);
    auto loading = pronunciationStore.load();
    const voicelib::Pronunciations pronunciations = co_await loading;
    if (!alive)
        co_return QList<SegmentAt>();
    // Cuts the text held by the editor into sentences, then voiced pieces, then groups. A group's
    // joined text and voice give its key, which finds a stored take if a pass made one from the
    // same words in the same voice.
    const QList<Sentence> sentences = keepMarksWhole(*ops, sentencesOf(*ops));
    QHash<QString, std::optional<QString>> voiceOf;
    for (const auto &[id, v] : narration.voices)
        voiceOf.insert(id, v);
    const std::function<std::optional<QString>(const QString &)> lookup =
        [&voiceOf](const QString &id) { return voiceOf.value(id); };
    QList<PieceRange> ranges;
    const QList<VoicedPiece<QString>> pieces = voicedPieces<QString>(
        *ops, sentences, narration.narratorVoice.value_or(QString()), narration.engines, pronunciations, lookup, &ranges);
    QList<SegmentAt> out;
    for (const PieceGroup &group : groupPieces(pieces, sentences)) {
        const VoicedPiece<QString> &last = pieces.at(group.pieces.back());
        // An empty piece voice becomes none, which `voice` resolves as the narrator. The last
        // piece speaks for the group's voice.
        const std::optional<QString> voiceId = last.voice.isEmpty() ? std::nullopt : std::optional(last.voice);
        auto resolving = voice(voiceId);
        const std::optional<ResolvedVoice> resolved = co_await resolving;
        if (!alive)
            co_return QList<SegmentAt>();
        if (!resolved)
            continue;
        // The pieces are joined by single spaces, so "Hello," and "she said." are looked up as
        // "Hello, she said.". The range runs from the first piece's start to the last one's end,
        // with the first piece's node id.
        QStringList texts;
        for (int p : group.pieces)
            texts.append(pieces.at(p).text);
        SegmentAt segment;
        segment.nodeId = ranges.at(group.pieces.front()).nodeId;
        segment.start = ranges.at(group.pieces.front()).start;
        segment.end = ranges.at(group.pieces.back()).end;
        segment.text = texts.join(QLatin1Char(' '));
        segment.voice = voiceId;
        segment.key = AudioSegment::keyOf(segment.text, resolved->key);
        out.append(segment);
    }
    co_return out;
}

QCoro::Task<std::optional<SegmentAt>> AudioPrerenderer::segmentAt(std::shared_ptr<editor::EditorOps> ops,
                                                                  QString nodeId, int offset, QString docId)
{
    const std::shared_ptr<AudioStore> audio = store();
    if (!usable() || !audio || !ops)
        co_return std::nullopt;
    auto cutting = segmentsIn(ops, docId);
    const QList<SegmentAt> segments = co_await cutting;
    for (const SegmentAt &s : segments) {
        // Both ends belong to the segment, so at a shared border the earlier one is returned: with
        // 0 to 10 and 10 to 20, offset 10 gives the first.
        if (s.nodeId == nodeId && s.start <= offset && offset <= s.end) {
            auto counting = audio->takesOf(s.key);
            const int takes = (co_await counting).first;
            co_return s.withTakes(takes);
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<SegmentAt>> AudioPrerenderer::whenMade(std::shared_ptr<editor::EditorOps> ops,
                                                                 QString nodeId, int offset, QString docId)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    // Waits up to `madeWait` for a take to appear. The segment is looked up anew each round, so
    // edits made meanwhile count; if there is no segment at the place, the wait ends at once.
    const qint64 deadline = m_clock.monotonicMicros() + micros(madeWait);
    while (!isClosed() && m_clock.monotonicMicros() < deadline) {
        auto looking = segmentAt(ops, nodeId, offset, docId);
        const std::optional<SegmentAt> segment = co_await looking;
        if (!alive || !segment)
            co_return std::nullopt;
        if (segment->takes > 0)
            co_return segment;
        // The lookup above suspends, so closing may have happened during it; waiting on would then
        // be for nothing.
        if (isClosed())
            break;
        // Wakes on the next published state or after a second.
        m_clock.singleShot(waitStep, &m_context, [this] { m_published.wake(); });
        co_await m_published.next();
        if (!alive)
            co_return std::nullopt;
    }
    co_return std::nullopt;
}

QCoro::Task<QList<RenderedSpan>> AudioPrerenderer::renderedSpans(std::shared_ptr<editor::EditorOps> ops,
                                                                 QString docId)
{
    const std::shared_ptr<AudioStore> audio = store();
    if (!usable() || !audio || !ops)
        co_return QList<RenderedSpan>();
    auto cutting = segmentsIn(ops, docId);
    const QList<SegmentAt> segments = co_await cutting;
    QStringList keys;
    for (const SegmentAt &s : segments)
        keys.append(s.key);
    auto asking = audio->rendered(keys);
    const QStringList found = co_await asking;
    const QSet<QString> have(found.begin(), found.end());
    QList<RenderedSpan> spans;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const SegmentAt &s = segments.at(i);
        // The last value alternates with the position among all segments, stored or not.
        // Neighbouring spans thus differ, while stored segments 0 and 2 with a gap between them
        // both get 0.
        if (have.contains(s.key))
            spans.append(RenderedSpan{s.nodeId, s.start, s.end, int(i % 2)});
    }
    co_return spans;
}

int AudioPrerenderer::renderNow(QStringList ids, std::optional<QString> from)
{
    // Nothing would ever take a request that no pass can run for in this
    // set-up: it ends here, and `problem` says why. (Switched off or paused,
    // the queue waits for the switch.)
    if (const std::optional<QString> why = unavailable()) {
        if (!isClosed())
            dropQueue(*why);
        return int(ids.size());
    }
    for (const QString &id : ids) {
        // A request without a node leaves an earlier starting node for the same page in place.
        if (from)
            m_from.insert(id, *from);
        if (!m_queue.contains(id))
            m_queue.append(id);
    }
    QSet<QString> queued = current().queued;
    for (const QString &id : std::as_const(m_queue))
        queued.insert(id);
    publish({.queued = queued});
    // A take for a page outside the queue is cut short to make way for the request. One for a
    // queued page is allowed to finish.
    if (m_makingScene && !m_queue.contains(*m_makingScene) && m_cancel)
        m_cancel->cancel();
    dropFailure(tick());
    return int(ids.size());
}

bool AudioPrerenderer::isMaking(const QString &docId) const
{
    // True for a page that still waits in the queue as well as for the one a pass is working on.
    return m_queue.contains(docId) || current().sceneId == docId;
}

void AudioPrerenderer::play(SegmentAt segment) { dropFailure(playSegment(std::move(segment))); }

QCoro::Task<void> AudioPrerenderer::playSegment(SegmentAt segment)
{
    const std::shared_ptr<AudioStore> audio = store();
    if (!audio)
        co_return;
    const Lifetime::Alive alive = m_lifetime.alive();
    auto reading = audio->audio(segment.key);
    const std::optional<voices::VoiceAudio> take = co_await reading;
    if (!take)
        co_return;
    if (!alive)
        co_return;
    auto playing = playAudio(*take, m_settings().playbackSpeed);
    co_await playing;
}

// Speaks a further take of a segment at once, outside the passes and with the caller's own cancel.
// A cancelled attempt gives none, while other engine errors reach the caller.
QCoro::Task<std::optional<std::pair<int, voices::VoiceAudio>>> AudioPrerenderer::perform(SegmentAt segment,
                                                                                        voices::VoiceCancel cancel)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto resolving = voice(segment.voice);
    const std::optional<ResolvedVoice> resolved = co_await resolving;
    if (!alive)
        co_return std::nullopt;
    voices::VoiceEngine *engine = m_studio ? m_studio->engine() : nullptr;
    const std::shared_ptr<AudioStore> audio = store();
    if (!resolved || !engine || !audio)
        co_return std::nullopt;
    // The seeds already stored are read first, so that the new take gets another one and doesn't
    // replace an existing performance.
    auto seeding = audio->seedsOf(segment.key);
    const QSet<qint64> seeds = co_await seeding;
    if (!alive)
        co_return std::nullopt;
    const qint64 seed = drawSeed(seeds);
    std::optional<voices::VoiceAudio> spoken;
    try {
        auto speaking =
            engine->speak(segment.text, resolved->reference, voices::SpeakOptions{cancel, QStringLiteral("English"), int(seed)});
        spoken = co_await speaking;
    } catch (const voices::VoiceEngineCancelled &) {
        co_return std::nullopt;
    }
    auto adding = audio->add(segment.key, *spoken, seed, false);
    const int index = co_await adding;
    co_return std::pair{index, *spoken};
}

QCoro::Task<std::pair<QList<std::optional<voices::VoiceAudio>>, int>> AudioPrerenderer::performances(SegmentAt segment)
{
    const std::shared_ptr<AudioStore> audio = store();
    if (!audio)
        co_return std::pair{QList<std::optional<voices::VoiceAudio>>(), 0};
    auto counting = audio->takesOf(segment.key);
    const auto [count, chosen] = co_await counting;
    QList<std::optional<voices::VoiceAudio>> takes;
    // A take that can't be read keeps its place as none. Positions in the list thus stay the take
    // indices, which `use` expects and `chosen` refers to.
    for (int i = 0; i < count; ++i) {
        auto reading = audio->takeAudio(segment.key, i);
        takes.append(co_await reading);
    }
    co_return std::pair{takes, chosen};
}

QCoro::Task<void> AudioPrerenderer::use(SegmentAt segment, int index)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    if (const std::shared_ptr<AudioStore> audio = store()) {
        auto choosing = audio->choose(segment.key, index);
        co_await choosing;
        if (!alive)
            co_return;
    }
    // Choosing another take changes no count, so the revision is what tells listeners to fetch the
    // audio again.
    if (!isClosed())
        publish({.revision = current().revision + 1});
}

QCoro::Task<void> AudioPrerenderer::listenTo(voices::VoiceAudio audio, std::chrono::microseconds from,
                                             std::function<void(std::chrono::microseconds)> onProgress)
{
    if (!m_studio)
        co_return;
    auto playing = m_studio->out().playAudio(
        audio, voices::StreamAudioOut::PlayOptions{from, std::move(onProgress), m_settings().playbackSpeed});
    co_await playing;
}

QCoro::Task<void> AudioPrerenderer::stopListening()
{
    if (!m_studio)
        co_return;
    auto stopping = m_studio->out().stop();
    co_await stopping;
}

QCoro::Task<void> AudioPrerenderer::playAudio(voices::VoiceAudio audio, double rate)
{
    if (!m_studio)
        co_return;
    auto playing = m_studio->out().playAudio(audio, voices::StreamAudioOut::PlayOptions{{}, {}, rate});
    co_await playing;
}

void AudioPrerenderer::liveStarting()
{
    // Set before the cancel, so that the pass finds it when its take ends and waits instead of
    // starting the next segment.
    m_live = true;
    if (m_cancel)
        m_cancel->cancel();
    if (!isClosed() && !current().live)
        publish({.live = true});
}

void AudioPrerenderer::liveEnded()
{
    m_live = false;
    // Live reading is followed by the same quiet time as a released hold, so a reader who goes on
    // at once doesn't have to interrupt a new take.
    m_releasedAt = m_clock.monotonicMicros();
    if (!isClosed() && current().live)
        publish({.live = false});
}

void AudioPrerenderer::readingAt(const QString &docId, const QString &nodeId)
{
    // The same place reported again causes no tick. A new page makes a running pass leave its
    // current one before the next segment; a new node on the same page counts when `next` chooses
    // again.
    if (m_readingDoc == docId && m_readingNode == nodeId)
        return;
    m_readingDoc = docId;
    m_readingNode = nodeId;
    dropFailure(tick());
}

void AudioPrerenderer::readingStopped()
{
    // This asks for no tick and doesn't interrupt: the pass goes on with the page it is at, and
    // the next choice no longer prefers this one.
    m_readingDoc.reset();
    m_readingNode.reset();
}

QCoro::Task<std::optional<voices::VoiceAudio>> AudioPrerenderer::renderingNow(QString key)
{
    // Answers just for the key being spoken at this moment. A queued key gives none at once, so
    // the caller isn't left waiting for its turn.
    if (m_makingKey != key || !m_making)
        co_return std::nullopt;
    // Keeps hold of this take's own signal, since `m_making` is replaced when the next take
    // starts.
    const std::shared_ptr<Signal> making = m_making;
    const Lifetime::Alive alive = m_lifetime.alive();
    while (!making->done)
        co_await making->wakeup.next();
    if (!alive)
        co_return std::nullopt;
    const std::shared_ptr<AudioStore> audio = store();
    if (!audio)
        co_return std::nullopt;
    // A cancelled or failed take completes the signal as well. The answer therefore comes from
    // what the store holds now, not from the fact that the wait ended.
    auto reading = audio->audio(key);
    co_return co_await reading;
}

} // namespace tolvi::narration

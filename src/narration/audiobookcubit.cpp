/*
 * Runs an audiobook render as a coroutine and publishes its course as states. After start's checks
 * pass, it awaits render, which gathers the narrator, cast and plan, lets waitForAudio wait for
 * stored takes, and hands all of it to an AudiobookRenderer that reports back through progress.
 * stop and close only cancel a token; the render notices that later and ends by an exception that
 * becomes the final state. Since the cubit may be destroyed while these coroutines are suspended,
 * they test an alive handle before touching members again.
 */
#include "audiobookcubit.h"

#include "cast.h"

#include "common/clock.h"
#include "data/projectsession.h"
#include "voicelib/stores/voicelibraries.h"
#include "voices/opusstream.h"
#include "voices/voicestudioport.h"

#include <QSet>

namespace tolvi::narration {

namespace {

QString lacksEngine()
{
    return QStringLiteral("Audiobooks need an engine that reads in a voice of your own, which this version of Tolvi "
                          "lacks.");
}

QString downloadEngine()
{
    return QStringLiteral("Download a voice engine first, in Settings ▸ Speech ▸ Voice engines.");
}

QString chooseNarrator()
{
    return QStringLiteral("Choose the narrator’s voice first.");
}

QString noEncoder(AudiobookFormat format)
{
    return QStringLiteral("This version has no ") + labelOf(format) + QStringLiteral(" encoder; FLAC works.");
}

QString stoppedText(AudiobookLayout layout)
{
    // One file is only kept whole, so a stop leaves nothing of it.
    return layout == AudiobookLayout::single
               ? QStringLiteral("Stopped before the audiobook’s file was finished, so nothing was kept.")
               : QStringLiteral("Stopped. The chapters already finished are kept.");
}

QString stoppedBy(const QString &reason)
{
    return QStringLiteral("The audiobook stopped: ") + reason;
}

QString gettingReady()
{
    return QStringLiteral("Getting the book ready…");
}

QString stopping()
{
    return QStringLiteral("Stopping…");
}

QString toGo(int left)
{
    return QStringLiteral("Making the audio: ") + QString::number(left) +
           (left == 1 ? QStringLiteral(" line to go") : QStringLiteral(" lines to go"));
}

QString untitled()
{
    return QStringLiteral("Untitled");
}

// Only the title goes through safeName; the chosen folder is used as it stands. For "/books" and a
// title that safeName leaves as "Emma", the result is "/books/Emma (audiobook)".
QString folderOf(const QString &chosen, const QString &title)
{
    return chosen + u'/' + AudiobookRenderer::safeName(title) + QStringLiteral(" (audiobook)");
}

// The other fields keep their defaults, so publishing this also replaces the running state with
// its message and counts.
AudiobookState outcome(std::optional<AudiobookResult> result, std::optional<QString> error)
{
    AudiobookState s;
    s.result = std::move(result);
    s.error = std::move(error);
    return s;
}

// The distinct lines that have something to say, in plan order.
QList<VoicedLine> spokenLines(const QList<AudiobookSection> &plan)
{
    QList<VoicedLine> lines;
    QSet<QString> seen;
    for (const AudiobookSection &section : plan) {
        for (const AudiobookLine &line : section.lines) {
            if (line.text.trimmed().isEmpty())
                continue;
            // The first character keeps a line without a voice ("-") apart from a voice whose id
            // is "-" ("+-"). The text goes in untrimmed, so "Hi" and "Hi " count as two lines, as
            // do equal words in two voices.
            const QString key = (line.voice ? u'+' + *line.voice : QStringLiteral("-")) + u'\n' + line.text;
            if (seen.contains(key))
                continue;
            seen.insert(key);
            lines.append(VoicedLine(line.text, line.voice));
        }
    }
    return lines;
}

// A line without a voice id of its own falls back to the narrator's. The ids are taken by value,
// so they live in the coroutine's frame while it is suspended.
QCoro::Task<std::optional<voices::VoiceReference>> referenceFor(voicelib::VoiceLibraries *libraries,
                                                                std::optional<QString> narrator,
                                                                std::optional<QString> id)
{
    if (!libraries)
        co_return std::nullopt;
    auto looking = libraries->reference(id ? id : narrator);
    co_return co_await looking;
}

} // namespace

// A null clock selects the system clock. The libraries, the studio and both functions may be empty
// too and are tested before use; without a studio, whyNot refuses every format.
AudiobookCubit::AudiobookCubit(voicelib::VoiceLibraries *libraries, Prerendered prerendered,
                               data::ProjectSession &session, Settings settings, voices::VoiceStudioPort *studio,
                               Clock *clock)
    : Cubit(AudiobookState{}), m_libraries(libraries), m_prerendered(std::move(prerendered)), m_session(session),
      m_settings(std::move(settings)), m_studio(studio), m_clock(clock ? *clock : systemClock())
{
}

AudiobookCubit::~AudiobookCubit()
{
    close();
    // A quit waiting for the rendering to end must not wait on a holder that
    // is gone: the rendering, cancelled, ends without it.
    m_busy = false;
    m_ended.wake();
}

qint64 AudiobookCubit::now() const
{
    return m_clock.monotonicMicros();
}

std::optional<QString> AudiobookCubit::whyNot(AudiobookFormat format) const
{
    // A null studio leaves the folder empty, so the return below also guards the m_studio calls
    // further down.
    const std::optional<QString> folder = m_studio ? m_studio->nativeLibraryFolder() : std::nullopt;
    if (!folder)
        return lacksEngine();
    if (!m_studio->canSpeak())
        return downloadEngine();
    if (!voicelib::narratorVoiceIn(m_session))
        return chooseNarrator();
    if (info(format).needsNativeCodecs && !voices::hasNativeCodecs(*folder))
        return noEncoder(format);
    return std::nullopt;
}

void AudiobookCubit::publish(AudiobookState next)
{
    if (!m_closed)
        emitState(std::move(next));
}

QCoro::Task<void> AudiobookCubit::start(QString folder, AudiobookFormat format, AudiobookLayout layout)
{
    // m_busy covers the stretch after render has published its final state but before this
    // coroutine has cleaned up. A listener that calls start again from that last state is turned
    // away here.
    if (state().running || m_busy)
        co_return;
    if (const std::optional<QString> reason = whyNot(format)) {
        publish(outcome(std::nullopt, reason));
        co_return;
    }
    if (!m_session.current()) {
        publish(outcome(std::nullopt, stoppedBy(QString::fromLatin1("No project open"))));
        co_return;
    }
    ai::CancelToken token;
    m_token = token;
    // Set before the first publish, so that a listener reacting to it cannot begin a second
    // render.
    m_busy = true;
    m_renderStarted = false;
    AudiobookState ready;
    ready.running = true;
    ready.message = gettingReady();
    ready.started = now();
    publish(ready);
    const Lifetime::Alive alive = this->alive();
    auto work = render(folder, format, layout, token);
    co_await work;
    if (!alive)
        co_return;
    // Reached only while the cubit lives; otherwise the destructor has already done the waking.
    // m_busy must be false before the wake, because ended tests it again.
    m_token.reset();
    m_busy = false;
    m_ended.wake();
}

QCoro::Task<void> AudiobookCubit::render(QString folder, AudiobookFormat format, AudiobookLayout layout,
                                         ai::CancelToken token)
{
    // A holder destroyed meanwhile has cancelled the token; the rendering
    // ends without a word.
    const Lifetime::Alive alive = this->alive();
    // The handlers only fill this in, and one publish after the try sends it. An exception can
    // also arrive once the cubit is gone, so the alive test has to come between the two.
    std::optional<AudiobookState> end;
    try {
        std::optional<QString> narrator;
        if (m_libraries) {
            auto naming = m_libraries->narrator();
            narrator = co_await naming;
            if (!alive)
                co_return;
        }
        auto casting = Cast::of(m_session, m_libraries);
        const Cast cast = co_await casting;
        if (!alive)
            co_return;
        auto planning = planAudiobook(m_session, cast);
        const QList<AudiobookSection> plan = co_await planning;
        if (!alive)
            co_return;
        QString title = cast.meta().title.trimmed();
        if (title.isEmpty())
            title = untitled();
        std::shared_ptr<PrerenderedForAudiobook> view = m_prerendered ? m_prerendered() : nullptr;
        if (view) {
            auto waiting = waitForAudio(view, plan, token);
            co_await waiting;
            if (!alive)
                co_return;
        }
        // Copied to a local so that the lambda below captures no this and can still be called
        // after the cubit is destroyed.
        voicelib::VoiceLibraries *libraries = m_libraries;
        AudiobookRenderer renderer(
            m_studio ? m_studio->engine() : nullptr, view,
            [libraries, narrator](std::optional<QString> id) { return referenceFor(libraries, narrator, id); },
            m_studio ? m_studio->nativeLibraryFolder() : std::nullopt);
        // Read once, here: a speed changed during the rendering does not reach this audiobook.
        const double speed = m_settings ? m_settings().playbackSpeed : 1.0;
        auto rendering = renderer.render(plan, cast.meta().author, title, token, folderOf(folder, title), speed,
                                         format, layout,
                                         [this, alive](int done, int total, const QString &message) {
                                             if (alive)
                                                 progress(done, total, message);
                                         });
        const AudiobookResult result = co_await rendering;
        end = outcome(result, std::nullopt);
    } catch (const AudiobookCancelled &) {
        end = outcome(std::nullopt, stoppedText(layout));
    } catch (const AudiobookException &e) {
        // These messages are whole sentences already, so they go out without the prefix that the
        // handlers below add.
        end = outcome(std::nullopt, e.message());
    } catch (const UserError &e) {
        end = outcome(std::nullopt, stoppedBy(e.message()));
    } catch (const std::exception &e) {
        end = outcome(std::nullopt, stoppedBy(QString::fromUtf8(e.what())));
    }
    if (!alive)
        co_return;
    publish(*end);
}

void AudiobookCubit::progress(int done, int total, const QString &message)
{
    // A late report would otherwise replace the "Stopping…" state with an ordinary running one.
    if (m_closed || state().stopping)
        return;
    AudiobookState next;
    next.running = true;
    next.message = message;
    next.done = done;
    next.total = total;
    // The estimate's clock starts with the rendering itself, not with the
    // wait for stored takes before it.
    next.started = m_renderStarted ? state().started : std::optional<qint64>(now());
    // From the second report on, state().started holds the reading taken at the first, so it is
    // carried along unchanged.
    m_renderStarted = true;
    publish(std::move(next));
}

// Asks the background renderer for all lines, then polls until none is missing. It also returns
// normally when it gives up, leaving the rest to the renderer; only cancelling or a failure
// throws. The plan is a reference into render's frame, which stays suspended until this ends.
QCoro::Task<void> AudiobookCubit::waitForAudio(std::shared_ptr<PrerenderedForAudiobook> view,
                                               const QList<AudiobookSection> &plan, ai::CancelToken token)
{
    const Lifetime::Alive alive = this->alive();
    const QList<VoicedLine> lines = spokenLines(plan);
    auto counting = view->missing(lines);
    const int first = co_await counting;
    if (!alive || first <= 0)
        co_return;
    const qint64 waitStart = now();
    const int n = int(lines.size());
    view->wantAll(true);
    try {
        qint64 lastProgress = now();
        int stalls = 0;
        int left = first;
        while (left > 0) {
            // Cancelling is looked at once per round, and the sleep does not end early for it, so
            // a stop can take a pollEvery and a recount to be noticed.
            if (token.isCancelled())
                throw AudiobookCancelled();
            if (!m_closed && !state().stopping) {
                AudiobookState waiting;
                waiting.running = true;
                waiting.message = toGo(left);
                // With 100 distinct lines and 30 missing at first, doneAtStart is 70; once 12 are
                // missing, done is 88. The 70 existed before waitStart, so only 18 were made in
                // the time measured.
                waiting.done = n - left;
                waiting.total = n;
                waiting.started = waitStart;
                waiting.doneAtStart = n - first;
                publish(std::move(waiting));
            }
            auto sleeping = m_clock.sleep(pollEvery);
            co_await sleeping;
            // Leaving the loop instead of returning still reaches wantAll(false) below. That needs
            // only the view, which this frame shares ownership of; render makes its own alive test
            // afterwards.
            if (!alive)
                break;
            auto recounting = view->missing(lines);
            const int missing = co_await recounting;
            if (!alive)
                break;
            if (missing < left)
                lastProgress = now();
            // Counts polls in a row that find the same number missing and no pass running. If 5
            // lines stay missing for three such polls, about six seconds apart from the recounts,
            // the wait is given up; a changed number or a running pass starts the count again.
            if (missing == left && !view->passRunning())
                ++stalls;
            else
                stalls = 0;
            if (stalls >= stallsToGiveUp)
                break;
            // A problem alone does not end the wait. It must coincide with more than 120 seconds
            // (120,000,000 of the clock's microseconds) since the number missing last fell.
            if (view->hasProblem() && now() - lastProgress > std::chrono::microseconds(problemPatience).count())
                break;
            left = missing;
        }
    } catch (...) {
        // Cancelling and failed recounts both pass here, so the request for all lines is withdrawn
        // before render's handlers see the exception.
        view->wantAll(false);
        throw;
    }
    view->wantAll(false);
}

void AudiobookCubit::stop()
{
    if (!state().running)
        return;
    if (m_token)
        m_token->cancel();
    AudiobookState next;
    next.running = true;
    next.stopping = true;
    next.message = stopping();
    // The counts are carried over so the running bar does not fall back to zero. running stays
    // true until render has really ended and published its outcome.
    next.done = state().done;
    next.total = state().total;
    next.started = state().started;
    publish(std::move(next));
}

void AudiobookCubit::dismiss()
{
    if (state().running)
        return;
    publish(AudiobookState{});
}

void AudiobookCubit::close()
{
    if (m_token)
        m_token->cancel();
    // From here publish drops states, so a render still winding down sends nothing to the closed
    // base class. close does not wait for it; ended does.
    m_closed = true;
    Cubit::close();
}

// Completes at once when nothing is under way. The loop tests m_busy after a wake because another
// start may have set it again by then.
QCoro::Task<void> AudiobookCubit::ended()
{
    while (m_busy)
        co_await m_ended.next();
}

Subscription AudiobookCubit::onChange(std::function<void()> listener)
{
    return listen([listener = std::move(listener)](const AudiobookState &) { listener(); });
}

} // namespace tolvi::narration

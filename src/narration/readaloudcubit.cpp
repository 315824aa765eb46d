/*
 * Reads pages aloud and marks the sentence being read. playDocument cuts a page into sentences,
 * gives each piece a voice, groups the pieces and plays each group from a stored take, from one
 * being made, or live through a speech service. playPages runs it page after page. Run counters
 * tell a reading that a stop or a newer reading has replaced it, and a shared Life tells it that
 * the holder has closed. Both are checked after waits, since a suspended reading can outlast the
 * holder.
 */
#include "readaloudcubit.h"

#include "segments.h"

#include "common/clock.h"
#include "editor/editorops.h"
#include "editor/systemrequests.h"
#include "voices/ttsservice.h"

#include <QStringList>

#include <chrono>
#include <cmath>
#include <exception>
#include <vector>

namespace tolvi::narration {

// What a suspended reading may still look at after the holder closed or went
// away: every step of a reading checks it before it touches the holder.
struct ReadAloudCubit::Life
{
    using Timers = std::vector<std::unique_ptr<ClockTimer>>;

    // Set by close() and not reset; each reading holds the Life by shared pointer, so the flag can
    // be read after the holder has gone.
    bool closed = false;
    // The sentence timers of the takes playing now, so that closing cancels
    // them even while a take's playback never ends.
    std::vector<std::weak_ptr<Timers>> timers;
};

// What one playDocument call needs to show its place. It lives in that call's frame, and the
// sentence timers refer to it there.
struct ReadAloudCubit::Reading
{
    std::shared_ptr<editor::EditorOps> ops;
    QList<Sentence> sentences;
    int run = 0;
    // No sentence has index -1, so the first call of show() goes through.
    int shown = -1;
};

namespace {

using Party = ReadAloudParty;
using Piece = VoicedPiece<ReadAloudParty>;

void markReading(editor::EditorOps &ops, const std::optional<QString> &nodeId, int start, int end)
{
    ops.editor().execute(std::make_shared<const editor::SetReadingRequest>(nodeId, start, end));
}

void clearReading(editor::EditorOps &ops)
{
    // No node with an empty range is the request for no mark at all.
    markReading(ops, std::nullopt, 0, 0);
}

// With no caret the editor reports the end of the last paragraph, so both
// read from the top.
bool caretAtEnd(const editor::EditorOps &ops)
{
    const editor::kit::DocumentPosition caret = ops.caret();
    const QList<editor::kit::Node> &nodes = ops.document().nodes();
    // Nodes that hold no text are passed over from the back, so the last one with text decides. In
    // a text of 12 characters offset 12 is the end and 11 is not. A page without text counts as at
    // the end.
    for (auto it = nodes.crbegin(); it != nodes.crend(); ++it) {
        if (it->holdsText())
            return caret.nodeId == it->id && caret.position.isText() && caret.position.offset >= it->text.length();
    }
    return true;
}

// The group's text as one line: takes are looked up by it, and pieceTimes counts the same single
// blank between pieces.
QString groupText(const QList<Piece> &pieces, const PieceGroup &group)
{
    QStringList texts;
    texts.reserve(group.pieces.size());
    for (int i : group.pieces)
        texts.append(pieces.at(i).text);
    return texts.join(QLatin1Char(' '));
}

std::optional<QString> askedVoice(const Party &party)
{
    // narratorParty writes a missing voice as an empty text; the audio side is asked with none for
    // it.
    if (party.voice && party.voice->isEmpty())
        return std::nullopt;
    return party.voice;
}

std::chrono::microseconds millis(double ms)
{
    // Rounds to whole milliseconds, so a time below half a millisecond becomes zero and its
    // sentence is shown at once.
    return std::chrono::milliseconds(std::llround(ms));
}

// When each piece's sentence is shown while a take of `seconds` plays at
// `rate`: the share of the group's text before the piece (each earlier text
// and its joining blank), in milliseconds.
QList<std::chrono::microseconds> pieceTimes(const QList<Piece> &pieces, const PieceGroup &group, double seconds,
                                            double rate, qsizetype length)
{
    QList<std::chrono::microseconds> times;
    times.reserve(group.pieces.size());
    qsizetype before = 0;
    for (int i : group.pieces) {
        // Two pieces of 20 characters make a text of 41. In a take of 10 s at rate 2 the second
        // starts at 10 / 2 * 1000 * 21 / 41, about 2561 ms. An empty text would divide by zero, so
        // all times are zero then.
        times.append(length > 0 ? millis(seconds / rate * 1000.0 * double(before) / double(length))
                                : std::chrono::microseconds(0));
        before += pieces.at(i).text.size() + 1;
    }
    return times;
}

// Takes the task by value, so it lives in this frame until it is done although the caller keeps
// nothing.
QCoro::Task<void> dropFailure(QCoro::Task<void> task)
{
    try {
        co_await task;
    } catch (const std::exception &) {
    }
}

} // namespace

ReadAloudCubit::ReadAloudCubit(voices::TtsService &narrator, NarrationSource narration,
                               PronunciationLoader pronunciations, RenderedAudio &audio, VoiceForCharacter voiceFor,
                               double rate, Clock *clock)
    : Cubit<ReadAloudState>(ReadAloudState::initial(rate)), m_narrator(narrator), m_narration(std::move(narration)),
      m_pronunciations(std::move(pronunciations)), m_audio(audio), m_voiceFor(std::move(voiceFor)),
      m_clock(clock ? *clock : systemClock()), m_life(std::make_shared<Life>())
{
}

ReadAloudCubit::~ReadAloudCubit()
{
    // Suspended readings keep the Life, find it closed when they resume and leave without using
    // the holder.
    close();
}

void ReadAloudCubit::close()
{
    // The flag comes first, so whatever runs from here on already finds the reading closed.
    // Clearing a list destroys its timers; a list whose take has ended is gone and is passed over.
    m_life->closed = true;
    for (const std::weak_ptr<Life::Timers> &weak : m_life->timers) {
        if (auto timers = weak.lock())
            timers->clear();
    }
    m_life->timers.clear();
    Cubit<ReadAloudState>::close();
}

// Reads the holder only while it is open: a reading resumed after the holder
// went away must not touch it.
bool ReadAloudCubit::isCurrent(const Life &life, int run) const
{
    return !life.closed && run == m_documentRun;
}

void ReadAloudCubit::endFailed(const Life &life, int run, editor::EditorOps &ops)
{
    // A reading that was stopped or replaced must not clear the mark or the state of what came
    // after it.
    if (!isCurrent(life, run))
        return;
    m_live = nullptr;
    m_audio.readingStopped();
    clearReading(ops);
    publish(state().withPlaying(false));
}

Subscription ReadAloudCubit::listenReading(std::function<void(bool reading)> listener)
{
    // The listener gets the flag with each state it is sent, so it can hear the same value again
    // when just the index has moved.
    return listen([listener = std::move(listener)](const ReadAloudState &s) { listener(s.playing); });
}

void ReadAloudCubit::publish(const ReadAloudState &next)
{
    emitState(next);
}

void ReadAloudCubit::show(Reading &reading, int sentence)
{
    // Pieces of one sentence call this repeatedly, and only the first moves the mark. A late timer
    // of a replaced reading is stopped by the run check.
    if (sentence == reading.shown || !isCurrent(*m_life, reading.run))
        return;
    reading.shown = sentence;
    const Sentence &s = reading.sentences.at(sentence);
    markReading(*reading.ops, s.nodeId, s.start, s.end);
    publish(state().withIndex(sentence));
}

// The narrator's party has a service in every case: the character's own if one is found, else the
// holder's narrator. Playback relies on this, as it uses the service without a test.
ReadAloudParty ReadAloudCubit::narratorParty(const std::optional<Narration> &narration) const
{
    Party party;
    if (!narration) {
        party.service = &m_narrator;
        return party;
    }
    party.character = narration->narrator;
    if (party.character && m_voiceFor)
        party.service = m_voiceFor(*party.character);
    if (!party.service)
        party.service = &m_narrator;
    party.voice = narration->narratorVoice.value_or(QString());
    return party;
}

// None when the narration has no voice for the character or no service is found, so a party handed
// out here has a service too. Without a narration the voice stays unset and the service alone
// decides.
std::optional<ReadAloudParty> ReadAloudCubit::characterParty(const std::optional<Narration> &narration,
                                                             const QString &character) const
{
    Party party;
    party.character = character;
    if (narration) {
        const auto entry = std::find_if(narration->voices.begin(), narration->voices.end(),
                                        [&character](const auto &e) { return e.first == character; });
        if (entry == narration->voices.end() || !entry->second)
            return std::nullopt;
        party.voice = entry->second;
    }
    if (m_voiceFor)
        party.service = m_voiceFor(character);
    if (!party.service)
        return std::nullopt;
    return party;
}

// Reads one page from start to end. Sentences and settings are prepared first; the reading begins,
// and replaces an older one, only when the run counter is raised after that. A failure while
// reading clears the mark and is passed on to the caller.
QCoro::Task<void> ReadAloudCubit::playDocument(std::shared_ptr<editor::EditorOps> ops, QString docId, QString title,
                                               bool fromCaret)
{
    const std::shared_ptr<Life> life = m_life;
    RenderedAudio &audio = m_audio; // outlives the holder
    if (life->closed || !ops)
        co_return;
    std::optional<QString> from;
    // No start node means the whole page is read.
    if (fromCaret && !caretAtEnd(*ops))
        from = ops->caret().nodeId;
    QList<Sentence> sentences = sentencesOf(*ops, from);
    // Nothing left to read from the caret on: start again from the top.
    if (sentences.isEmpty() && fromCaret && from)
        sentences = sentencesOf(*ops);
    sentences = keepMarksWhole(*ops, sentences);

    // A reading started or a stop made while the project's settings load
    // wins over this one: otherwise a second start would be superseded by the
    // first, and a stop would not stop a reading that was still loading.
    const int startedAt = m_documentRun;
    std::optional<voicelib::Pronunciations> pronunciations;
    if (m_pronunciations) {
        auto loading = m_pronunciations();
        pronunciations = co_await loading;
        // The holder may have closed during the wait, so each wait is followed by this check
        // before a member is read.
        if (life->closed)
            co_return;
    }
    std::optional<Narration> narration;
    if (m_narration) {
        auto loading = m_narration(docId);
        narration = co_await loading;
        if (life->closed)
            co_return;
    }
    // Two starts that both noted run 4 end with one reading: the first to get past its loading
    // makes it 5, and the other finds 5 here and leaves.
    if (m_documentRun != startedAt)
        co_return;

    const Party narrator = narratorParty(narration);
    const std::function<std::optional<Party>(const QString &)> voiceOf = [this, &narration](const QString &id) {
        return characterParty(narration, id);
    };
    const ReadingEngines engines = narration ? narration->engines : ReadingEngines();
    const QList<Piece> pieces =
        voicedPieces<Party>(*ops, sentences, narrator, engines, pronunciations.value_or(voicelib::Pronunciations()),
                            voiceOf);

    Reading reading;
    reading.ops = ops;
    reading.sentences = sentences;
    // This number is the reading's identity. A stop or a newer reading raises the counter, and
    // from then on this run no longer matches.
    reading.run = ++m_documentRun;
    const int run = reading.run;
    publish(state().withPlaying(true).withIndex(0).withTotal(int(sentences.size())).withTitle(title));

    const QList<PieceGroup> groups = groupPieces(pieces, sentences);
    // A failure anywhere below ends this reading whole: no mark may stay
    // behind on the text and the state may not go on saying it reads.
    std::exception_ptr ended;
    try {
        for (const PieceGroup &group : groups) {
            if (life->closed)
                co_return;
            if (run != m_documentRun)
                break;
            // The group is asked for as a whole with one voice, taken from its last piece.
            const Party party = pieces.at(group.pieces.last()).voice;
            const QString text = groupText(pieces, group);
            const std::optional<QString> voice = askedVoice(party);
            if (!docId.isEmpty())
                audio.readingAt(docId, sentences.at(pieces.at(group.pieces.first()).sentence).nodeId);

            auto finding = audio.find(text, voice);
            std::optional<voices::VoiceAudio> take = co_await finding;
            if (life->closed)
                co_return;
            // A stop during the lookup makes the wait for a take pointless, so it is skipped.
            if (!take && run == m_documentRun) {
                publish(state().withWaiting(true));
                auto made = audio.rendering(text, voice);
                take = co_await made;
                if (life->closed)
                    co_return;
                publish(state().withWaiting(false));
            }
            // The loop head sees the same mismatch and leaves the loop.
            if (run != m_documentRun)
                continue;

            // No take, so the pieces are spoken live one by one. Every way out of this branch
            // passes liveEnded(), which pairs with this liveStarting().
            if (!take) {
                audio.liveStarting();
                for (int p : group.pieces) {
                    if (!isCurrent(*life, run))
                        break;
                    const Piece &piece = pieces.at(p);
                    show(reading, piece.sentence);
                    if (state().speaking != piece.voice.character)
                        publish(state().withSpeaking(piece.voice.character));
                    // Lets the next piece's service get ready while this one speaks. The index
                    // runs over all pieces, so the next one may belong to the following group and
                    // to another service.
                    if (p + 1 < pieces.size())
                        pieces.at(p + 1).voice.service->prepare(pieces.at(p + 1).text);
                    voices::TtsService *service = piece.voice.service;
                    // stop() uses this to silence a character's service, which stopping the
                    // narrator would not reach.
                    m_live = service;
                    Subscription listening =
                        service->progress().listen([this, life, run](const voices::TtsProgress &e) {
                            // Progress may still arrive after a stop, so the life and the run are
                            // checked before the state is read.
                            if (!life->closed && run == m_documentRun && e.waiting != state().waiting)
                                publish(state().withWaiting(e.waiting));
                        });
                    std::exception_ptr failure;
                    try {
                        auto speaking = service->speak(piece.text, state().rate);
                        co_await speaking;
                    } catch (...) {
                        // The failure is kept, not handled here, so that the listener is cancelled
                        // and liveEnded() is sent on this path as well.
                        failure = std::current_exception();
                    }
                    listening.cancel();
                    if (life->closed) {
                        // The output outlives the holder and must learn that
                        // live speech ended, or it would hold back for good.
                        audio.liveEnded();
                        co_return;
                    }
                    if (failure) {
                        if (isCurrent(*life, run) && state().waiting)
                            publish(state().withWaiting(false));
                        audio.liveEnded();
                        std::rethrow_exception(failure);
                    }
                    if (isCurrent(*life, run) && state().waiting)
                        publish(state().withWaiting(false));
                }
                audio.liveEnded();
                if (!isCurrent(*life, run))
                    co_return;
                // The next group follows directly: the pause further down belongs to played takes
                // only.
                continue;
            }

            if (state().speaking != party.character)
                publish(state().withSpeaking(party.character));
            // Read once, so the sentence times and the playback use the same rate; a change made
            // meanwhile counts from the next group on.
            const double rate = state().rate;
            // 240000 samples at 24000 per second give 10 s.
            const double seconds = double(take->samples().size()) / double(take->sampleRate());
            const QList<std::chrono::microseconds> times = pieceTimes(pieces, group, seconds, rate, text.size());
            auto timers = std::make_shared<Life::Timers>();
            // The Life holds the list weakly and this frame owns it. Lists of finished takes are
            // removed here, so the vector does not grow with the page.
            life->timers.push_back(timers);
            std::erase_if(life->timers, [](const std::weak_ptr<Life::Timers> &t) { return t.expired(); });
            for (qsizetype k = 0; k < times.size(); ++k) {
                const int sentence = pieces.at(group.pieces.at(k)).sentence;
                // The first piece has no text before it, so its sentence is shown now and not
                // through a timer.
                if (times.at(k).count() == 0) {
                    show(reading, sentence);
                    continue;
                }
                // The reading lives in this frame, which outlives its timers.
                auto timer = m_clock.createTimer([this, life, &reading, sentence] {
                    if (!life->closed)
                        show(reading, sentence);
                });
                timer->start(times.at(k));
                timers->push_back(std::move(timer));
            }
            std::exception_ptr failure;
            try {
                auto playing = audio.play(*take, rate);
                co_await playing;
            } catch (...) {
                failure = std::current_exception();
            }
            // Playback can end early, by a stop or a failure, and the remaining timers must not
            // fire into what comes next. Hence this comes before the failure is passed on.
            timers->clear();
            if (life->closed)
                co_return;
            if (failure)
                std::rethrow_exception(failure);
            if (isCurrent(*life, run)) {
                // The pause is in seconds and shrinks with the rate: 0.6 s at rate 2 becomes 300
                // ms. A stop during it is noticed at the loop head.
                const auto pause = millis(group.pause * 1000.0 / state().rate);
                if (pause.count() > 0) {
                    auto waiting = m_clock.sleep(pause);
                    co_await waiting;
                }
            }
        }
    } catch (...) {
        ended = std::current_exception();
    }
    // Even a call that only checks the life reads the holder: a closed or
    // gone holder's reading ends here, quietly.
    if (life->closed)
        co_return;
    if (ended) {
        // A replaced reading changes nothing here, but its failure still reaches the caller.
        endFailed(*life, run, *ops);
        std::rethrow_exception(ended);
    }

    // Left by a stop or a newer reading, which has set the state itself.
    if (!isCurrent(*life, run))
        co_return;
    audio.readingStopped();
    clearReading(*ops);
    // Tells playPages that this page was read to its end.
    m_finishedRun = run;
    // With more pages to come the state goes on saying it reads, so it does not flicker between
    // pages. Otherwise the index ends one past the last sentence.
    if (!m_morePages)
        publish(state().withPlaying(false).withIndex(int(sentences.size())));
}

// Reads the pages in order, loading each one only when its turn comes. It ends early when a stop
// or a newer call raises the page run, or when a page was not read to its end.
QCoro::Task<void> ReadAloudCubit::playPages(QList<PageLoader> loaders, QString title)
{
    const std::shared_ptr<Life> life = m_life;
    const int run = ++m_pageRun;
    try {
        for (qsizetype i = 0; i < loaders.size(); ++i) {
            auto loading = loaders.at(i)();
            std::optional<ReadAloudPage> page = co_await loading;
            if (life->closed)
                co_return;
            if (run != m_pageRun) {
                m_morePages = false;
                co_return;
            }
            // A loader without a page is passed over, and the next one is tried.
            if (!page)
                continue;
            // Set before the page is read, because playDocument looks at it when it finishes.
            m_morePages = i + 1 < loaders.size();
            auto reading = playDocument(page->ops, page->docId, title, false);
            co_await reading;
            if (life->closed)
                co_return;
            // A page read as run 7 leaves both numbers at 7. A stop or another reading makes the
            // counter 8, and the remaining pages are dropped.
            if (m_finishedRun != m_documentRun) {
                m_morePages = false;
                co_return;
            }
        }
    } catch (...) {
        // Left set, the flag would keep a later single page from reporting its end.
        if (!life->closed)
            m_morePages = false;
        throw;
    }
    m_morePages = false;
    // Needed when the last loaders give no page: the page before them finished while more were
    // expected, so the state still says it reads.
    if (run == m_pageRun && state().playing)
        publish(state().withPlaying(false));
}

void ReadAloudCubit::say(QString text)
{
    // Nobody waits for this speech, so its failure ends in dropFailure.
    dropFailure(sayText(std::move(text)));
}

QCoro::Task<void> ReadAloudCubit::sayText(QString text)
{
    if (text.trimmed().isEmpty())
        co_return;
    // The service is taken by reference before the first wait, so the steps after it do not use
    // the holder. Blank text has left by now and does not interrupt the narrator.
    voices::TtsService &narrator = m_narrator;
    auto stopping = narrator.stop();
    co_await stopping;
    // Spoken at rate 1, whatever rate reading uses.
    auto speaking = narrator.speak(text, 1.0);
    co_await speaking;
}

void ReadAloudCubit::setRate(double rate)
{
    // 0.5 becomes 1 and 4 becomes 3. Speech already running keeps its rate.
    publish(state().withRate(std::clamp(rate, 1.0, 3.0)));
}

QCoro::Task<void> ReadAloudCubit::stop(std::shared_ptr<editor::EditorOps> ops)
{
    // The counters go up before anything is awaited, so a reading that wakes while the outputs
    // stop already finds itself outdated. The mark and the state follow at once, without waiting
    // for the outputs.
    ++m_documentRun;
    ++m_pageRun;
    voices::TtsService *live = std::exchange(m_live, nullptr);
    if (ops)
        clearReading(*ops);
    publish(state().withPlaying(false));

    // Bound before the waits, because the holder may be gone when they end; the rest of the method
    // uses only these and its own variables.
    voices::TtsService &narrator = m_narrator;
    RenderedAudio &audio = m_audio;
    std::exception_ptr failure;
    try {
        auto stopping = narrator.stop();
        co_await stopping;
    } catch (...) {
        // Each output is stopped even when an earlier one fails, and the first failure is thrown
        // at the end.
        failure = std::current_exception();
    }
    // The narrator has been stopped above, so only another service needs its own stop.
    if (live && live != &narrator) {
        try {
            auto stopping = live->stop();
            co_await stopping;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    try {
        auto stopping = audio.stop();
        co_await stopping;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // Sent after a failed stop as well, so the audio side learns that reading is over.
    audio.readingStopped();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tolvi::narration

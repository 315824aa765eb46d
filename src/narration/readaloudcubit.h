#pragma once

#include "cast.h"
#include "readaloudcubitport.h"
#include "readaloudstate.h"
#include "renderedaudio.h"

#include "common/state/cubit.h"
#include "voicelib/stores/pronunciations.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi {
class Clock;
}

namespace tolvi::voices {
class TtsService;
}

namespace tolvi::narration {

// The narration of a document id (none: no project or no voice studio).
using NarrationSource = std::function<QCoro::Task<std::optional<Narration>>(QString docId)>;
// The project's pronunciations; none reads as an empty list.
using PronunciationLoader = std::function<QCoro::Task<std::optional<voicelib::Pronunciations>>()>;
// The read-aloud service speaking with a character's voice, or null (not
// owned; it must outlive the holder).
using VoiceForCharacter = std::function<voices::TtsService *(const QString &characterId)>;

// Reads a document, or a series of pages, aloud: each group of voiced pieces
// from its stored take when there is one (moving the reading mark by the
// share of the take's time each piece's text takes), else live through the
// group's read-aloud service sentence by sentence. Readings are told apart by
// run numbers: a newer reading or a stop makes an older one end at its next
// step without publishing. A closed holder publishes nothing. UI thread; the
// services, the stored audio and the clock must outlive it.
class ReadAloudCubit : public ReadAloudCubitPort, public Cubit<ReadAloudState>
{
public:
    ReadAloudCubit(voices::TtsService &narrator, NarrationSource narration, PronunciationLoader pronunciations,
                   RenderedAudio &audio, VoiceForCharacter voiceFor, double rate, Clock *clock = nullptr);
    ~ReadAloudCubit() override;

    // A failure of a voice or of the stored audio ends the reading as a stop
    // does (no reading mark left, not playing, the pre-renderer told) before
    // it reaches the caller, who says what went wrong.
    QCoro::Task<void> playDocument(std::shared_ptr<editor::EditorOps> ops, QString docId, QString title,
                                   bool fromCaret = true) override;
    // Reads each page from its top; failures of a loader or a page reading
    // reach the caller.
    QCoro::Task<void> playPages(QList<PageLoader> loaders, QString title) override;
    // sayText left running; a failure is dropped, since the dialogs that call
    // it have nowhere to show it.
    void say(QString text) override;
    // Stops the narrator service and speaks the text through it at rate 1;
    // the state and readings through other services are left alone. Blank
    // text does nothing.
    QCoro::Task<void> sayText(QString text);
    // Clamped to 1.0..3.0; pieces, takes, timers and pauses that start later
    // use it.
    void setRate(double rate) override;
    // Ends every reading, clears the document's reading mark when given and
    // stops the services and the playback; the pre-renderer hears that
    // reading stopped even when a stop fails, and the first failure then
    // reaches the caller.
    QCoro::Task<void> stop(std::shared_ptr<editor::EditorOps> ops = nullptr) override;
    bool isReading() const override { return state().playing; }
    Subscription listenReading(std::function<void(bool reading)> listener) override;
    void close() override;

private:
    struct Life;
    struct Reading;

    bool isCurrent(const Life &life, int run) const;
    void endFailed(const Life &life, int run, editor::EditorOps &ops);
    void show(Reading &reading, int sentence);
    void publish(const ReadAloudState &next);
    ReadAloudParty narratorParty(const std::optional<Narration> &narration) const;
    std::optional<ReadAloudParty> characterParty(const std::optional<Narration> &narration,
                                                 const QString &character) const;

    voices::TtsService &m_narrator;
    NarrationSource m_narration;
    PronunciationLoader m_pronunciations;
    RenderedAudio &m_audio;
    VoiceForCharacter m_voiceFor;
    Clock &m_clock;
    std::shared_ptr<Life> m_life;

    int m_documentRun = 0;
    int m_pageRun = 0;
    int m_finishedRun = -1;
    bool m_morePages = false;
    voices::TtsService *m_live = nullptr;
};

} // namespace tolvi::narration

#pragma once

#include "audiobookerrors.h"
#include "audiobookformat.h"
#include "audiobookplan.h"
#include "prerenderedforaudiobook.h"

#include "common/canceltoken.h"
#include "voices/voiceaudio.h"
#include "voices/voicereference.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::voices {
class VoiceEngine;
}

namespace tolvi::narration {

// The audiobook written: its folder, its files in the order finished, and
// the length of all its audio in microseconds.
struct AudiobookResult
{
    QString folder;
    QStringList files;
    qint64 duration = 0;

    bool operator==(const AudiobookResult &) const = default;
};

// Turns an audiobook plan into audio files in one folder: one file per
// chapter, or one file with a chapter mark at each chapter. Each line is the
// stored take when there is one, else spoken live (and stored); the audio is
// made at the writer's playback speed, speech time-stretched and pauses
// shortened to match. Every file is encoded by a worker of its own that
// receives each line's samples as soon as they exist, so memory holds about
// one line, however long the book.
//
// One renderer per render. UI thread; the engine must outlive the render.
class AudiobookRenderer
{
public:
    // The reference of a voice id (none: the narrator), or none.
    using VoiceFor = std::function<QCoro::Task<std::optional<voices::VoiceReference>>(std::optional<QString>)>;
    // (lines done, lines in all, the chapter being read; "" at the end).
    using Progress = std::function<void(int, int, const QString &)>;
    // Any 32-bit value; seeds are drawn from it.
    using Random = std::function<quint32()>;

    static constexpr int bookRate = 24000;

    AudiobookRenderer(voices::VoiceEngine *engine, std::shared_ptr<PrerenderedForAudiobook> prerendered,
                      VoiceFor voiceFor, std::optional<QString> libraryFolder, Random random = {});

    // Renders the sections into folder (made with its parents). title is the
    // book title, never empty. Throws AudiobookCancelled when cancel is seen
    // before a chapter or a line, AudiobookException with a sentence for the
    // writer, or the engine's or the file system's failure as it is; on any
    // failure the open file is dropped (chapters finished before it stay).
    //
    // A file keeps the rate it was started at: a line made at another rate
    // is resampled to it, so the header, the chapter marks and the samples
    // agree. Chapter files start at the rate of the latest line.
    QCoro::Task<AudiobookResult> render(QList<AudiobookSection> sections, std::optional<QString> author,
                                        QString title, ai::CancelToken cancel, QString folder, double speed,
                                        AudiobookFormat format, AudiobookLayout layout, Progress progress);

    // A title as a file name: the characters a file name cannot hold and
    // controls become blanks, runs of white space one blank, trimmed; empty
    // gives "Untitled", longer than 80 UTF-16 units is cut to 80 and trimmed.
    static QString safeName(const QString &title);
    // The samples played speed times faster, stretched on a pool thread.
    static QCoro::Task<QList<float>> faster(QList<float> samples, int rate, double speed);
    // The digits of chapter numbers for a count of sections: 2 or 3.
    static int numberWidth(int sections);
    // The name of a chapter's file (without its folder).
    static QString chapterFileName(int index, int width, const QString &title, AudiobookFormat format);

private:
    QCoro::Task<voices::VoiceReference> voiceOf(std::optional<QString> id);
    QCoro::Task<std::optional<voices::VoiceReference>> lookUp(std::optional<QString> id);
    QCoro::Task<voices::VoiceAudio> audioOf(AudiobookLine line);

    voices::VoiceEngine *m_engine;
    std::shared_ptr<PrerenderedForAudiobook> m_prerendered;
    VoiceFor m_voiceFor;
    std::optional<QString> m_libraryFolder;
    Random m_random;
    QList<std::pair<std::optional<QString>, std::optional<voices::VoiceReference>>> m_references;
};

} // namespace tolvi::narration

// The audiobook renderer over one hour of speech held in memory, in each
// format and layout, against ffmpeg encoding the same PCM with libmp3lame,
// libopus and flac in the same run; then the same book from stored Ogg Opus
// takes, decoding included. The speech is an espeak-ng passage resampled to
// 24 kHz and repeated with varied gain; the engine hands each line back at
// once, so the figures are the renderer's own: encoding, workers, files.
// TOLVI_BENCH_SECONDS shortens the hour for a quick look.

#include "narration/audiobookrenderer.h"

#include "voices/oggopusreader.h"
#include "voices/opusstream.h"
#include "voices/voiceengine.h"
#include "voices/wav.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>
#include <optional>

using namespace tolvi;
using narration::AudiobookFormat;
using narration::AudiobookLayout;

namespace {

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// The passage goes through a WAV file in the given folder, because espeak-ng is asked to write its
// speech there, and comes back as plain samples for makeBook to repeat. Failure ends the program,
// since without speech there is nothing to time.
QList<float> passage(const QString &folder)
{
    const QString wav = folder + QStringLiteral("/passage.wav");
    QProcess p;
    p.start(QStringLiteral("espeak-ng"),
            {QStringLiteral("-w"), wav,
             QStringLiteral("The lantern road ran east along the marsh, where the gulls turned over the grey water. "
                            "She kept walking towards the town without looking back at the harbour lights, and "
                            "the cart came on behind her slowly through the rain.")});
    // waitForFinished also gives false when the process could not start, so a missing espeak-ng
    // ends here as well as one that runs past 60 seconds.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        std::fprintf(stderr, "audiobook_bench: espeak-ng did not run\n");
        std::exit(1);
    }
    QFile f(wav);
    f.open(QIODevice::ReadOnly);
    const voices::DecodedAudio decoded = voices::decodeWav(f.readAll());
    return voices::resample(decoded.first, decoded.second);
}

// Each line is the passage at a gain of its own.
struct Book
{
    // The sections hold the text of the lines but no sound; a line's text is the key to its
    // samples in audio.
    QList<narration::AudiobookSection> sections;
    QHash<QString, QList<float>> audio;
    // Length at 24 kHz, counting the half second of pause after every line.
    qint64 samples = 0;
};

// Appends whole lines until the length is reached, so the book may run over by part of a line.
// With a passage of 10 s, a line is 240,000 + 12,000 = 252,000 samples, and an hour (86,400,000
// samples) takes 343 lines in 12 chapters.
Book makeBook(const QList<float> &speech, double audioSeconds)
{
    Book book;
    int line = 0;
    while (book.samples < qint64(audioSeconds * 24000)) {
        if (line % 30 == 0)
            book.sections.append({QStringLiteral("Chapter %1").arg(book.sections.size() + 1), {}});
        const QString text = QStringLiteral("line %1").arg(line);
        QList<float> samples = speech;
        const float gain = float(0.5 + 0.5 * ((line * 37) % 11) / 10.0);
        // Iterating by non-const reference detaches the list from speech, so the passage itself
        // keeps its level for the next line.
        for (float &x : samples)
            x *= gain;
        // 12,000 samples are the 0.5 s given to the line below, and main writes the same pause
        // into ffmpeg's input. Change all three together, or the two sides encode different
        // lengths.
        book.samples += samples.size() + 12000;
        // The number makes each text unique, so no line overwrites another and audio.size() is
        // also the number of lines.
        book.audio.insert(text, samples);
        book.sections.last().lines.append({text, std::nullopt, 0.5});
        ++line;
    }
    return book;
}

// Answers speak() with a lookup by text and ignores the voice and the options, so synthesis adds
// next to nothing to the timed render.
class MemoryEngine : public voices::VoiceEngine
{
public:
    explicit MemoryEngine(const Book &book) : m_book(book) {}
    QCoro::Task<voices::VoiceAudio> design(QString, int, QString, QString) override
    {
        // This is no coroutine: the exception leaves the call itself rather than the awaited task.
        throw voices::VoiceEngineException(QStringLiteral("no design"));
    }
    QCoro::Task<voices::VoiceAudio> speak(QString text, voices::VoiceReference, voices::SpeakOptions) override
    {
        co_return voices::VoiceAudio(m_book.audio.value(text), 24000);
    }
    QCoro::Task<> releaseDesign() override { co_return; }
    QCoro::Task<> close() override { co_return; }

private:
    // Held by reference, so the book must outlive the engine; in timedRender it belongs to the
    // caller.
    const Book &m_book;
};

// Every line stored as an Ogg Opus take, decoded when found.
class OpusTakes : public narration::PrerenderedForAudiobook
{
public:
    explicit OpusTakes(const Book &book)
    {
        // All encoding happens here, before a timer runs, so a render from takes pays for decoding
        // only.
        for (auto it = book.audio.constBegin(); it != book.audio.constEnd(); ++it)
            m_takes.insert(it.key(), voices::encodeOggOpus(QString(), it.value(), 24000));
    }
    QCoro::Task<std::optional<voices::VoiceAudio>> find(QString text, std::optional<QString>) override
    {
        // Nothing is cached: each find decodes again, inside the timed render.
        co_return voices::VoiceAudio(voices::decodeOggOpus(QString(), m_takes.value(text)), 24000);
    }
    // Drops what it is given, so the takes stay as the constructor made them for every run.
    QCoro::Task<void> keep(QString, std::optional<QString>, voices::VoiceAudio, qint64) override { co_return; }
    QCoro::Task<int> missing(QList<narration::VoicedLine>) override { co_return 0; }
    void wantAll(bool) override {}
    bool passRunning() const override { return false; }
    bool hasProblem() const override { return false; }

private:
    QHash<QString, QByteArray> m_takes;
};

// Catches the error inside the coroutine and hands it out through the pointer, because
// QCoro::waitFor does not return when its task throws.
QCoro::Task<void> renderInto(narration::AudiobookRenderer *renderer, const Book *book, QString folder,
                             AudiobookFormat format, AudiobookLayout layout, std::exception_ptr *error)
{
    try {
        auto rendering = renderer->render(book->sections, std::nullopt, QStringLiteral("Book"), ai::CancelToken(),
                                          folder, 1.0, format, layout, {});
        co_await rendering;
    } catch (...) {
        *error = std::current_exception();
    }
}

// Builds a new engine and renderer for each run, before the clock starts. Null takes leave the
// engine as the source of the lines.
double timedRender(const Book &book, std::shared_ptr<narration::PrerenderedForAudiobook> takes,
                   const QString &folder, AudiobookFormat format, AudiobookLayout layout)
{
    MemoryEngine engine(book);
    narration::AudiobookRenderer renderer(
        &engine, std::move(takes),
        [](std::optional<QString>) -> QCoro::Task<std::optional<voices::VoiceReference>> {
            // An empty reference will do for every voice, since MemoryEngine never looks at it.
            co_return voices::VoiceReference{};
        },
        QStringLiteral("native"));
    std::exception_ptr error;
    QElapsedTimer t;
    t.start();
    // Blocks here on an event loop until the render ends, which keeps the locals passed by address
    // alive for the coroutine.
    QCoro::waitFor(renderInto(&renderer, &book, folder, format, layout, &error));
    const double s = seconds(t);
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "audiobook_bench: the render failed: %s\n", e.what());
            std::exit(1);
        }
    }
    return s;
}

// Times the whole process, start-up and reading the raw file included. The input is headerless, so
// its format, rate and channel count must stand before -i; the codec's options follow it.
double ffmpeg(const QString &raw, const QStringList &codec, const QString &out)
{
    QStringList args = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),  QStringLiteral("-f"),
                        QStringLiteral("f32le"), QStringLiteral("-ar"),  QStringLiteral("24000"), QStringLiteral("-ac"),
                        QStringLiteral("1"),     QStringLiteral("-i"),   raw};
    args += codec;
    args.append(out);
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("ffmpeg"), args);
    // No time limit, as encoding a long book may take more than the default 30 seconds.
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "audiobook_bench: ffmpeg failed: %s\n", p.readAllStandardError().constData());
        std::exit(1);
    }
    return seconds(t);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Gives 0 when the variable is unset or not a number, which selects the full hour.
    const int asked = qEnvironmentVariableIntValue("TOLVI_BENCH_SECONDS");
    const double audioSeconds = asked > 0 ? asked : 3600;
    const Book book = makeBook(passage(dir.path()), audioSeconds);
    // Taken from the samples really made, not the length asked for, so the overrun of the last
    // line does not skew the figures per hour.
    const double hours = double(book.samples) / 24000 / 3600;

    // The same PCM, pauses included, for ffmpeg.
    const QString raw = dir.filePath(QStringLiteral("book.f32"));
    {
        // The block closes the file, and so flushes it, before ffmpeg reads it.
        QFile f(raw);
        f.open(QIODevice::WriteOnly);
        const QList<float> pause(12000, 0.0f);
        for (const narration::AudiobookSection &s : book.sections) {
            for (const narration::AudiobookLine &l : s.lines) {
                // On a const hash operator[] returns a value and inserts nothing; the reference
                // keeps that value alive for the write.
                const QList<float> &a = book.audio[l.text];
                f.write(reinterpret_cast<const char *>(a.constData()), a.size() * qsizetype(sizeof(float)));
                f.write(reinterpret_cast<const char *>(pause.constData()), pause.size() * qsizetype(sizeof(float)));
            }
        }
    }
    struct Row
    {
        AudiobookFormat format;
        const char *name;
        QStringList codec;
        // Also tells ffmpeg which container to write, as it goes by the output's name.
        const char *extension;
    };
    const Row rows[] = {
        // The settings of our streams: MP3 64 kbit/s CBR at quality 2, Opus 32 kbit/s.
        {AudiobookFormat::mp3, "mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                       QStringLiteral("64k"), QStringLiteral("-compression_level"),
                                       QStringLiteral("2")}, "mp3"},
        {AudiobookFormat::opus, "opus", {QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-b:a"),
                                         QStringLiteral("32k")}, "opus"},
        {AudiobookFormat::flac, "flac", {QStringLiteral("-c:a"), QStringLiteral("flac")}, "flac"},
    };
    std::printf("%.2f h of audio in %lld lines, %lld chapters\n", hours, static_cast<long long>(book.audio.size()),
                static_cast<long long>(book.sections.size()));
    std::printf("%-6s %-12s %12s %12s %8s\n", "format", "layout", "ours s/h", "ffmpeg s/h", "ratio");
    auto stored = std::make_shared<OpusTakes>(book);
    // Gives each of the 12 renders (3 formats, 2 layouts, 2 sources) a folder of its own, out0 to
    // out11.
    int run = 0;
    for (const Row &r : rows) {
        // Runs once per format, and all four renders of that format are compared with it. Dividing
        // by hours gives seconds of work per hour of audio.
        const double tool = ffmpeg(raw, r.codec, dir.filePath(QStringLiteral("ffmpeg.") + QString::fromLatin1(r.extension))) / hours;
        for (AudiobookLayout layout : {AudiobookLayout::perChapter, AudiobookLayout::single}) {
            const char *layoutName = layout == AudiobookLayout::single ? "single" : "perChapter";
            const double ours =
                timedRender(book, nullptr, dir.filePath(QStringLiteral("out%1").arg(run++)), r.format, layout) / hours;
            // A ratio below 1 means the renderer was faster: 6 s against 12 s prints 0.50.
            std::printf("%-6s %-12s %12.2f %12.2f %8.2f\n", r.name, layoutName, ours, tool, ours / tool);
            const double fromTakes =
                timedRender(book, stored, dir.filePath(QStringLiteral("out%1").arg(run++)), r.format, layout) / hours;
            // ffmpeg's figure still comes from raw PCM, so here only our side includes decoding.
            std::printf("%-6s %-12s %12.2f %12.2f %8.2f  (from stored Opus takes)\n", r.name, layoutName, fromTakes,
                        tool, fromTakes / tool);
        }
    }
    return 0;
}

/*
 * Renders the planned sections line by line into encoded files and returns their paths and total
 * length. For each line, render asks audioOf, which takes the stored audio or finds a voice
 * through voiceOf and lookUp, has the engine speak and stores the result. The samples are brought
 * to the open file's rate, stretched if a faster speed was chosen, and sent to the encoder,
 * followed by the pause as silence. Lines are made one after another, and voice references are
 * kept in m_references between them. After a failure or cancel the open encoder is abandoned
 * before the exception goes on.
 */
#include "audiobookrenderer.h"

#include "audiobookencoder.h"

#include "voices/timestretch.h"
#include "voices/voiceengine.h"
#include "voices/wav.h"

#include <QCoroFuture>
#include <QDir>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <exception>

namespace tolvi::narration {

namespace {

bool forbidden(QChar c)
{
    static const QString set = QStringLiteral("\\/:*?\"<>|");
    return c.unicode() < 0x20 || set.contains(c);
}

QString narratorFirst()
{
    return QStringLiteral("Choose the narrator’s voice first.");
}

QString noEngine()
{
    return QStringLiteral("Download a voice engine first, in Settings ▸ Speech ▸ Voice engines.");
}

QString folderFailed(const QString &folder)
{
    return QStringLiteral("The folder %1 could not be made; choose another folder.").arg(folder);
}

QString fileIn(const QString &folder, const QString &name)
{
    return folder + u'/' + name;
}

QString bookFileName(const QString &title, AudiobookFormat format)
{
    return AudiobookRenderer::safeName(title) + u'.' + extensionOf(format);
}

// Linear interpolation between any two rates; the common way to the book's
// rate is the voices' own resampler.
QList<float> toRate(const QList<float> &samples, int from, int to)
{
    if (from == to || samples.isEmpty())
        return samples;
    if (to == AudiobookRenderer::bookRate)
        return voices::resample(samples, from);
    // Three samples going from 24000 to 48000 give n = 6 and a step of 0.5: out[1] is the mean of
    // the first two samples, and out[5], at 2.5, has j and k both clamped to 2 and repeats the
    // last.
    const qint64 n = std::max<qint64>(1, qint64(std::llround(double(samples.size()) * to / from)));
    QList<float> out(n);
    const double step = double(from) / to;
    for (qint64 i = 0; i < n; ++i) {
        const double at = i * step;
        const qint64 j = std::min<qint64>(qint64(at), samples.size() - 1);
        const qint64 k = std::min<qint64>(j + 1, samples.size() - 1);
        const double f = at - double(j);
        out[i] = float(samples[j] * (1.0 - f) + samples[k] * f);
    }
    return out;
}

voices::AudioTags chapterTags(const AudiobookSection &section, const QString &title,
                              const std::optional<QString> &author, int index, int count, int rate)
{
    voices::AudioTags tags;
    tags.title = section.title;
    tags.album = title;
    tags.artist = author;
    // Track numbers start at 1, while the number in a chapter's file name is the index itself,
    // from 0.
    tags.trackNumber = index + 1;
    tags.trackTotal = count;
    tags.genre = QStringLiteral("Audiobook");
    tags.sampleRate = rate;
    return tags;
}

voices::AudioTags bookTags(const QString &title, const std::optional<QString> &author,
                           QList<voices::AudioChapter> chapters, int rate)
{
    voices::AudioTags tags;
    tags.title = title;
    tags.album = title;
    tags.artist = author;
    tags.genre = QStringLiteral("Audiobook");
    tags.chapters = std::move(chapters);
    tags.sampleRate = rate;
    return tags;
}

voices::AudioChapter markAt(const QString &title, qint64 start)
{
    voices::AudioChapter mark;
    mark.title = title;
    mark.start = start;
    return mark;
}

qint64 micros(qint64 samples, int rate)
{
    // Multiplying before dividing keeps the fraction of a second: 36000 samples at 24000 give
    // 1500000.
    return samples * 1'000'000 / rate;
}

} // namespace

AudiobookRenderer::AudiobookRenderer(voices::VoiceEngine *engine,
                                     std::shared_ptr<PrerenderedForAudiobook> prerendered, VoiceFor voiceFor,
                                     std::optional<QString> libraryFolder, Random random)
    : m_engine(engine), m_prerendered(std::move(prerendered)), m_voiceFor(std::move(voiceFor)),
      m_libraryFolder(std::move(libraryFolder)), m_random(std::move(random))
{
    if (!m_random)
        m_random = [] { return QRandomGenerator::global()->generate(); };
}

QString AudiobookRenderer::safeName(const QString &title)
{
    QString out = title;
    // Blanks go in first so that simplified() also collapses them: "A/B: C" becomes "A B C", and a
    // title of nothing but forbidden characters ends as "Untitled".
    for (QChar &c : out)
        if (forbidden(c))
            c = u' ';
    out = out.simplified();
    if (out.isEmpty())
        return QStringLiteral("Untitled");
    if (out.size() > 80) {
        out.truncate(80);
        // The cut can land just behind a blank, which would then stand before the extension.
        while (!out.isEmpty() && out.back().isSpace())
            out.chop(1);
    }
    return out;
}

int AudiobookRenderer::numberWidth(int sections)
{
    // 8 sections give 2 and 120 give 3. From 1000 on the width stays 3, but it is only a minimum
    // for the padding, so longer numbers are not cut.
    return std::clamp(int(QString::number(sections).size()), 2, 3);
}

QString AudiobookRenderer::chapterFileName(int index, int width, const QString &title, AudiobookFormat format)
{
    // Index 0, width 2 and the title "Harbour" as MP3 give "00 Harbour.mp3". The leading number
    // keeps the files in reading order, and apart when titles repeat.
    return QString::number(index).rightJustified(width, u'0') + u' ' + bookFileName(title, format);
}

QCoro::Task<QList<float>> AudiobookRenderer::faster(QList<float> samples, int rate, double speed)
{
    // The samples are moved into the closure, so the pool thread works on data it owns.
    auto stretching = QtConcurrent::run([samples = std::move(samples), rate, speed] {
        return voices::timeStretch(samples, rate, speed);
    });
    co_return co_await stretching;
}

QCoro::Task<std::optional<voices::VoiceReference>> AudiobookRenderer::lookUp(std::optional<QString> id)
{
    for (const auto &[known, reference] : m_references)
        if (known == id)
            co_return reference;
    std::optional<voices::VoiceReference> reference;
    if (m_voiceFor) {
        auto looking = m_voiceFor(id);
        reference = co_await looking;
    }
    // A missing reference is remembered too, so m_voiceFor is not asked again for an id it had
    // nothing for.
    m_references.append(std::make_pair(id, reference));
    co_return reference;
}

QCoro::Task<voices::VoiceReference> AudiobookRenderer::voiceOf(std::optional<QString> id)
{
    auto own = lookUp(id);
    std::optional<voices::VoiceReference> reference = co_await own;
    // An id without a reference falls back to the narrator. When the narrator was asked for in the
    // first place, a second lookup would only repeat the answer.
    if (!reference && id) {
        auto narrator = lookUp(std::nullopt);
        reference = co_await narrator;
    }
    if (!reference)
        throw AudiobookException(narratorFirst());
    co_return *reference;
}

QCoro::Task<voices::VoiceAudio> AudiobookRenderer::audioOf(AudiobookLine line)
{
    // A stored take returns before a voice or an engine is needed, so a book whose lines are all
    // stored renders even with a null engine.
    if (m_prerendered) {
        auto finding = m_prerendered->find(line.text, line.voice);
        std::optional<voices::VoiceAudio> stored = co_await finding;
        if (stored)
            co_return *stored;
    }
    // The mask keeps 30 bits, 0 to 1073741823, so the seed fits an int. The same value goes to the
    // engine and to keep.
    const qint64 seed = qint64(m_random() & ((1u << 30) - 1));
    auto voicing = voiceOf(line.voice);
    const voices::VoiceReference reference = co_await voicing;
    if (!m_engine)
        throw AudiobookException(noEngine());
    voices::SpeakOptions options;
    options.seed = int(seed);
    auto speaking = m_engine->speak(line.text, reference, options);
    voices::VoiceAudio audio = co_await speaking;
    if (m_prerendered) {
        auto keeping = m_prerendered->keep(line.text, line.voice, audio, seed);
        co_await keeping;
    }
    co_return audio;
}

QCoro::Task<AudiobookResult> AudiobookRenderer::render(QList<AudiobookSection> sections,
                                                       std::optional<QString> author, QString title,
                                                       ai::CancelToken cancel, QString folder, double speed,
                                                       AudiobookFormat format, AudiobookLayout layout,
                                                       Progress progress)
{
    int total = 0;
    for (const AudiobookSection &section : sections)
        total += int(section.lines.size());
    if (!QDir().mkpath(folder))
        throw UserError(folderFailed(folder));
    const int width = numberWidth(int(sections.size()));
    const bool single = layout == AudiobookLayout::single;
    // Up to 1.001 speech is not stretched, so pauses keep their length too.
    const double factor = speed > 1.001 ? speed : 1.0;

    AudiobookResult result;
    result.folder = folder;
    std::unique_ptr<AudiobookEncoder> book;
    std::unique_ptr<AudiobookEncoder> chapter;
    std::exception_ptr failure;
    int done = 0;
    int rate = bookRate; // the rate of the latest line
    try {
        if (single) {
            // The book's rate is fixed before any line exists, so bookRate is used; lines made at
            // other rates are converted below.
            auto starting = AudiobookEncoder::start(format, m_libraryFolder, bookRate,
                                                    fileIn(folder, bookFileName(title, format)));
            book = co_await starting;
        }
        QList<voices::AudioChapter> marks;
        for (int index = 0; index < sections.size(); ++index) {
            const AudiobookSection &section = sections[index];
            if (cancel.isCancelled())
                throw AudiobookCancelled();
            if (!single) {
                auto starting = AudiobookEncoder::start(
                    format, m_libraryFolder, rate,
                    fileIn(folder, chapterFileName(index, width, section.title, format)));
                chapter = co_await starting;
            }
            AudiobookEncoder &out = single ? *book : *chapter;
            // Taken before the section's first line is sent, so the mark is the count of samples
            // already in the file. Only the single book's tags use it.
            marks.append(markAt(section.title, out.written()));
            // sections is a by-value parameter held in the coroutine frame, so references to its
            // lines stay valid across the waits.
            for (const AudiobookLine &line : section.lines) {
                if (cancel.isCancelled())
                    throw AudiobookCancelled();
                if (progress)
                    progress(done, total, section.title);
                auto making = audioOf(line);
                const voices::VoiceAudio audio = co_await making;
                rate = audio.sampleRate();
                QList<float> samples = toRate(audio.samples(), rate, out.sampleRate());
                // At 24000, a 2 s pause and a factor of 1.25 give 38400 samples, which is 1.6 s.
                const qint64 pause = std::llround(line.pause * out.sampleRate() / factor);
                if (factor > 1.0 && !samples.isEmpty()) {
                    auto stretching = faster(std::move(samples), out.sampleRate(), factor);
                    samples = co_await stretching;
                }
                auto sending = out.send(std::move(samples));
                co_await sending;
                if (pause > 0) {
                    auto silence = out.sendSilence(pause);
                    co_await silence;
                }
                ++done;
            }
            if (!single) {
                auto finishing = chapter->finish(
                    chapterTags(section, title, author, index, int(sections.size()), chapter->sampleRate()));
                co_await finishing;
                result.files.append(chapter->path());
                // Each chapter is converted with its own rate, since chapter files may differ in
                // rate.
                result.duration += micros(chapter->written(), chapter->sampleRate());
                // Released once finished, so a failure in a later chapter cannot abandon a
                // complete file.
                chapter.reset();
            }
        }
        if (single) {
            auto finishing = book->finish(bookTags(title, author, marks, book->sampleRate()));
            co_await finishing;
            result.files.append(book->path());
            result.duration += micros(book->written(), book->sampleRate());
            book.reset();
        }
        if (progress)
            progress(done, total, QString());
    } catch (...) {
        // co_await is not allowed inside a catch handler, and abandoning an encoder needs it, so
        // the exception is held here and rethrown after the cleanup.
        failure = std::current_exception();
    }
    if (failure) {
        if (book && book->isOpen()) {
            auto dropping = book->abandon();
            co_await dropping;
        }
        if (chapter && chapter->isOpen()) {
            auto dropping = chapter->abandon();
            co_await dropping;
        }
        std::rethrow_exception(failure);
    }
    co_return result;
}

} // namespace tolvi::narration

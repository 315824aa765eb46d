/*
 * Test doubles and file probes shared by the audiobook tests. The tone engine turns text and voice
 * into samples that a test can compute again for itself, so a finished file can be compared with
 * what should have been spoken. The store in memory answers for takes made earlier, or follows a
 * script of counts to steer a wait. The helpers at the end read finished files back through the
 * ffprobe and flac programs, which must be installed.
 */
#pragma once

#include "data/awaiting.h"

#include "narration/audiobookplan.h"
#include "narration/prerenderedforaudiobook.h"
#include "voices/voiceengine.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

namespace tolvi::test {

// A voice engine that says every line as a tone: its frequency tells the
// voice, its length grows with the text. It counts its calls and can fail.
class VoiceToneEngine : public voices::VoiceEngine
{
public:
    // Counts the calls that succeeded. A failing call leaves it alone, so an engine that has
    // reached failAfter goes on failing until a test resets one of the two.
    int calls = 0;
    int rate = 24000;
    // Fails the call with this message once that many calls were made.
    std::optional<int> failAfter;
    // Every line is silent: no samples at all.
    bool silent = false;

    // Between 200 and 799 Hz, the same for the same voice.
    static double frequencyOf(const QString &voice) { return 200.0 + double(qHash(voice) % 600); }
    // 50 ms plus 2.5 ms per character. "Book." at 24,000 Hz is 1200 + 5 * 60 = 1500 samples.
    static qsizetype lengthOf(const QString &text, int rate) { return rate / 20 + qsizetype(text.size()) * rate / 400; }

    static QList<float> tone(const QString &text, const QString &voice, int rate)
    {
        QList<float> samples(lengthOf(text, rate));
        const double f = frequencyOf(voice);
        for (qsizetype i = 0; i < samples.size(); ++i)
            samples[i] = float(0.4 * std::sin(2 * M_PI * f * double(i) / rate));
        return samples;
    }

    // There is no co_ keyword in the body, so it is a plain function and throws at the call,
    // before there is a task to await.
    QCoro::Task<voices::VoiceAudio> design(QString, int, QString, QString) override
    {
        throw voices::VoiceEngineException(QStringLiteral("No design here."));
    }
    // With failAfter at 3, three calls succeed and the fourth throws, which reaches the caller at
    // its co_await. Of the reference only the id matters; it picks the tone.
    QCoro::Task<voices::VoiceAudio> speak(QString text, voices::VoiceReference reference,
                                          voices::SpeakOptions) override
    {
        if (failAfter && calls >= *failAfter)
            throw voices::VoiceEngineException(QStringLiteral("The voice engine broke down."));
        ++calls;
        if (silent)
            co_return voices::VoiceAudio({}, rate);
        co_return voices::VoiceAudio(tone(text, reference.id, rate), rate);
    }
    QCoro::Task<> releaseDesign() override { co_return; }
    QCoro::Task<> close() override { co_return; }
};

// Stored takes in memory, keyed by text and voice.
class StoredLines : public narration::PrerenderedForAudiobook
{
public:
    QHash<QString, voices::VoiceAudio> takes;
    // What keep() was given, in order. Takes that a test puts into the map itself do not appear
    // here.
    QList<narration::VoicedLine> kept;
    // The argument of each wantAll() call, in order.
    QList<bool> wants;
    bool running = false;
    bool problem = false;
    // missing() answers these in turn (the last one again); empty: count.
    QList<int> missingAnswers;
    int missingCalls = 0;

    // A line without a voice is filed under "narrator", as in "narrator|Book.", and so shares its
    // key with a line whose voice has that very id.
    static QString keyOf(const QString &text, const std::optional<QString> &voice)
    {
        return voice.value_or(QStringLiteral("narrator")) + u'|' + text;
    }

    QCoro::Task<std::optional<voices::VoiceAudio>> find(QString text, std::optional<QString> voice) override
    {
        const auto it = takes.constFind(keyOf(text, voice));
        if (it == takes.constEnd())
            co_return std::nullopt;
        co_return *it;
    }
    QCoro::Task<void> keep(QString text, std::optional<QString> voice, voices::VoiceAudio audio, qint64) override
    {
        kept.append({text, voice});
        takes.insert(keyOf(text, voice), audio);
        co_return;
    }
    QCoro::Task<int> missing(QList<narration::VoicedLine> lines) override
    {
        ++missingCalls;
        // {5, 4} answers 5 once and 4 from then on. Scripted answers have nothing to do with the
        // takes: a 0 here does not mean that find() will succeed.
        if (!missingAnswers.isEmpty())
            co_return missingAnswers.size() > 1 ? missingAnswers.takeFirst() : missingAnswers.first();
        int count = 0;
        for (const auto &[text, voice] : lines)
            count += takes.contains(keyOf(text, voice)) ? 0 : 1;
        co_return count;
    }
    std::function<void(bool)> onWant;
    void wantAll(bool on) override
    {
        // Recorded before the hook runs, so the hook already sees this call in the list.
        wants.append(on);
        if (onWant)
            onWant(on);
    }
    bool passRunning() const override { return running; }
    bool hasProblem() const override { return problem; }
};

// ffprobe's JSON of a file: format, streams and chapters.
inline QJsonObject probe(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
                                        QStringLiteral("-show_streams"), QStringLiteral("-show_chapters"),
                                        QStringLiteral("-of"), QStringLiteral("json"), file});
    // False also when the program could not be started. The failure is recorded without ending the
    // test, and the empty object makes later lookups yield empty values.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        ADD_FAILURE() << "ffprobe failed on " << file.toStdString() << ": " << p.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// The 16-bit samples of a FLAC file as `flac -d` decodes them.
inline QList<qint16> decodeFlac(const QString &file, const QString &rawOut)
{
    QProcess p;
    p.start(QStringLiteral("flac"), {QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("-f"),
                                     QStringLiteral("--force-raw-format"), QStringLiteral("--endian=little"),
                                     QStringLiteral("--sign=signed"), QStringLiteral("-o"), rawOut, file});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        ADD_FAILURE() << "flac -d failed on " << file.toStdString() << ": " << p.readAllStandardError().toStdString();
        return {};
    }
    QFile raw(rawOut);
    if (!raw.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = raw.readAll();
    // Two bytes a sample, without a header. The copy below takes the bytes in the host's order,
    // which suits the little-endian output asked for above on a little-endian machine.
    QList<qint16> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.constData(), size_t(out.size()) * 2);
    return out;
}

// What the FLAC encoder makes of a float sample.
inline qint16 sixteenBit(float x)
{
    // NaN is caught first because clamp would pass it through, and rounding it gives no defined
    // result. It becomes full scale, 32767. The range is even on both sides: -1 gives -32767, and
    // 0.4 gives 13107.
    const double c = std::isnan(x) ? 1.0 : std::clamp(double(x), -1.0, 1.0);
    return qint16(std::lround(c * 32767.0));
}

} // namespace tolvi::test

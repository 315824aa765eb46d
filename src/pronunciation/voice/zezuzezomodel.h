#pragma once

#include "common/errors.h"
#include "pronunciation/voice/ort.h"
#include "voices/zezuzezovoiceengineport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

// The model runner of the built-in voice: one text in, one list of samples
// out, a model run per sentence (or shorter piece) through ONNX Runtime.
// Lives inside the voice's worker and is used only on its thread.
namespace tolvi::pronunciation {

class Dizione;

// Nothing in a text (or a sentence) could be pronounced.
class NothingToSay : public UserError
{
public:
    using UserError::UserError;
    // "NothingToSay: " and the message.
    QString text() const { return QStringLiteral("NothingToSay: ") + message(); }
};

// A piece that is too long for one model run and that no rule can cut.
class TooLongToSay : public UserError
{
public:
    // start: the piece, cut to its first 40 UTF-16 code units.
    explicit TooLongToSay(QString start);
    const QString &start() const { return m_start; }
    // "TooLongToSay: one word is too long to speak: " and the start.
    QString text() const { return QStringLiteral("TooLongToSay: ") + message(); }

private:
    QString m_start;
};

// The symbol ids and the stress ids of one piece, as long as each other.
struct FrontendIds
{
    QList<qint64> ids;
    QList<qint64> stress;
};

// What the runner needs of the pronunciation side.
class ZezuZezoFrontend
{
public:
    virtual ~ZezuZezoFrontend() = default;
    // The text with a full stop added when it does not end as a sentence or
    // clause.
    virtual QString finished(const QString &text) = 0;
    virtual QStringList sentences(const QString &text) = 0;
    // Throws NothingToSay when the piece cannot be pronounced.
    virtual FrontendIds phonemize(const QString &text) = 0;
    // Shorter pieces of the text; none when it cannot be cut.
    virtual QStringList shorter(const QString &text) = 0;
};

// The sentence rules, usable on their own.
QString finished(const QString &text);
QStringList sentences(const QString &text);
QStringList shorter(const QString &text);

// The front end over the pronunciation engine: the sentence rules above in
// front of Dizione, whose pronunciation errors become NothingToSay.
class DizioneFrontend : public ZezuZezoFrontend
{
public:
    explicit DizioneFrontend(std::unique_ptr<Dizione> engine);
    ~DizioneFrontend() override;

    QString finished(const QString &text) override;
    QStringList sentences(const QString &text) override;
    FrontendIds phonemize(const QString &text) override;
    QStringList shorter(const QString &text) override;

private:
    std::unique_ptr<Dizione> m_engine;
};

// Builds the front end from the voice's model data files (by bare name:
// "lexicon.tsv.gz", gunzipped and read as UTF-8, the three JSON files as
// UTF-8 and "g2p.npz" as bytes) and its nine text tables. A missing file, a
// broken gzip stream or malformed UTF-8 throws UserError naming the file;
// the engine's own load errors pass through.
std::unique_ptr<ZezuZezoFrontend> dizioneFrontend(const QHash<QString, QByteArray> &dataFiles,
                                                  const QHash<QString, QString> &textFiles);

// A time total that is only ever added to: the runner's front-end and model
// stopwatches run for the worker's whole life and are never reset.
class Stopwatch
{
public:
    qint64 elapsedMicroseconds() const { return m_nanoseconds / 1000; }
    // Runs `step` with the watch running, also when it throws.
    template<typename F>
    decltype(auto) time(F &&step)
    {
        struct Running
        {
            qint64 &total;
            QElapsedTimer timer;
            ~Running() { total += timer.nsecsElapsed(); }
        } running{m_nanoseconds, {}};
        running.timer.start();
        return step();
    }

private:
    qint64 m_nanoseconds = 0;
};

class ZezuZezoModel
{
public:
    static constexpr qsizetype maxIds = 500;
    static constexpr qint64 maxDurations = 3000;
    static constexpr qsizetype keptOfTooLong = 40;
    static constexpr float maxPeak = 0.99f;
    static constexpr int sampleRate = 24000;

    ZezuZezoModel(std::shared_ptr<ModelSession> session, std::shared_ptr<ZezuZezoFrontend> frontend);

    // The whole text read sentence by sentence, joined and limited to the
    // peak. `stopped` is asked before each sentence and shorter piece, and
    // once more when nothing gave audio (then the answer is empty). Throws
    // NothingToSay when nothing could be read, TooLongToSay, or OrtException.
    QList<float> speak(const QString &text, ZezuZezoVoice voice, const std::function<bool()> &stopped);
    // One model run of the six inputs.
    OrtOutputs utterance(const QList<qint64> &ids, const QList<qint64> &stress, ZezuZezoVoice voice);

    static QList<float> join(const QList<QList<float>> &parts);
    // Scales the samples in place to a peak of 0.99 when they go above it;
    // samples that are not a number are passed over.
    static void limitPeak(QList<float> &samples);

    qint64 frontendMicroseconds() const { return m_frontendWatch.elapsedMicroseconds(); }
    qint64 modelMicroseconds() const { return m_modelWatch.elapsedMicroseconds(); }

private:
    void read(const QString &piece, ZezuZezoVoice voice, const std::function<bool()> &stopped,
              QList<QList<float>> &parts);

    std::shared_ptr<ModelSession> m_session;
    std::shared_ptr<ZezuZezoFrontend> m_frontend;
    Stopwatch m_frontendWatch;
    Stopwatch m_modelWatch;
};

} // namespace tolvi::pronunciation

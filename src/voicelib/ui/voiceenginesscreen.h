#pragma once

#include "speechholders.h"

#include "common/state/lifetime.h"
#include "voices/engineinfo.h"

#include <QCoroTask>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace tolvi::voicelib::ui {

// What a row's download is doing: running, failed with a sentence, or half
// there (so that it continues); progress 0..1.
struct EngineDownload
{
    bool active = false;
    std::optional<QString> error;
    bool partial = false;
    double progress = 0.0;
};

// Every engine of the catalogue with what its downloads take, and the
// downloads, cancels, removals and the ElevenLabs key. It keeps nothing of
// its own: each change of the voices, the dictation models or the Ming
// install draws it again from them. UI thread; the holders outlive it.
class VoiceEnginesScreen : public QWidget
{
    Q_OBJECT
public:
    explicit VoiceEnginesScreen(SpeechHolders holders, QWidget *parent = nullptr);
    ~VoiceEnginesScreen() override;

    // The status of one row, from the holder that installs it; none for a
    // row that installs nothing.
    std::optional<EngineDownload> downloadOf(const voices::EngineInfo &row) const;
    // How many times the rows were drawn.
    int builds() const { return m_builds; }
    // Draws the rows again from the holders.
    void rebuild();

private:
    QWidget *engineRow(const voices::EngineInfo &row, bool inUse, QWidget *parent);
    QWidget *actionFor(const voices::EngineInfo &row, const std::optional<EngineDownload> &download, QWidget *parent);
    void startDownload(const voices::EngineInfo &row);
    void cancelDownload(const voices::EngineInfo &row);
    QCoro::Task<void> remove(voices::EngineInfo row);
    QCoro::Task<void> addKey();
    QCoro::Task<void> removeKey();

    SpeechHolders m_holders;
    SpeechWatch *m_watch;
    QLabel *m_space;
    QLabel *m_error;
    QVBoxLayout *m_column;
    QWidget *m_rows = nullptr;
    int m_builds = 0;
    Lifetime m_lifetime;
};

// The key dialog's answer: the field's text, or none when it was closed
// without one.
QCoro::Task<std::optional<QString>> askElevenLabsKey(QWidget *context);

} // namespace tolvi::voicelib::ui

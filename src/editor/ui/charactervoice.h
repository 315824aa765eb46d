#pragma once

#include "common/state/subscription.h"
#include "format/codexentry.h"
#include "voicelib/screen/voicescreencubitport.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace tolvi::data {
class ProjectSession;
}

namespace tolvi::narration {
class AudioPrerendererPort;
}

namespace tolvi::voicelib {
class SpeakerVoicesPort;
class VoicesCubitPort;
}

namespace tolvi::shell {
class Spinner;
}

namespace tolvi::editor {

// The voice a codex character is read aloud in: a button that plays a
// sample line in that voice, "Voice: " and the voice's name, the error of
// the last sample or, for the book's narrator, "Narrator of this book"; a
// press on the row opens the character's voice screen. It has its own voice
// screen holder for its whole life, made by the factory in Providers over
// the voice studio, `store` and the session, with background rendering held
// while a sample is made. Leaving it while a sample plays stops the sound.
class CharacterVoiceRow : public QWidget
{
    Q_OBJECT
public:
    // Every service comes from `parent`'s Providers; the section makes the
    // row only when they are all there.
    CharacterVoiceRow(format::CodexEntry entry, voicelib::SpeakerVoicesPort &store, QWidget *parent);
    ~CharacterVoiceRow() override;

    const format::CodexEntry &entry() const { return m_entry; }
    // A newer copy of the same entry; a loaded holder loads again when the
    // voice or its engine changed, so the next sample speaks the new one.
    void setEntry(format::CodexEntry entry);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    QCoro::Task<void> play();
    void openVoiceScreen();

    format::CodexEntry m_entry;
    voicelib::VoicesCubitPort &m_voices;
    data::ProjectSession &m_session;
    voices::VoiceStudioPort &m_studio;
    std::unique_ptr<voicelib::VoiceScreenCubitPort> m_hear;
    QPushButton *m_row;
    QToolButton *m_hearButton;
    shell::Spinner *m_spinner;
    QLabel *m_name;
    QLabel *m_line;
    Subscription m_hearSubscription, m_voicesSubscription, m_projectSubscription;
};

// Under the Write screen's header while the open document is a character's
// codex entry ("codex:" and its id): that character's voice row. Nothing
// shows without a voice studio, a speaker-voice store, a voice screen
// factory or a character entry of that id. It follows the plan notes, so a
// change of the entry reaches the row; every entry gets a row of its own.
class CharacterVoiceSection : public QWidget
{
    Q_OBJECT
public:
    CharacterVoiceSection(std::optional<QString> docId, QWidget *parent);
    ~CharacterVoiceSection() override;

    void setDocId(std::optional<QString> docId);
    CharacterVoiceRow *row() const { return m_row; }

private:
    void rebuild();

    std::optional<QString> m_docId;
    CharacterVoiceRow *m_row = nullptr;
    Subscription m_notesSubscription, m_voicesSubscription, m_projectSubscription;
};

} // namespace tolvi::editor

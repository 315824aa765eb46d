#pragma once

#include "dictation/bloc/voicetarget.h"

#include "common/state/lifetime.h"
#include "common/state/turns.h"

#include <QString>

#include <functional>
#include <optional>

namespace tolvi::data {
class BinderRepository;
class NamesRepository;
class PlanRepository;
class ProjectSession;
} // namespace tolvi::data

namespace tolvi::editor {
class EditorBloc;
}

namespace tolvi::voices {
class TtsService;
}

namespace tolvi::dictation {

// The application side of voice commands, over the editor's holder, the open
// project and its repositories and the gated read-aloud service. It owns
// nothing but the document whose title is to come from its first dictated
// words. UI thread.
class AppVoiceTarget : public VoiceTarget
{
public:
    struct Parts
    {
        editor::EditorBloc *editor = nullptr;
        data::ProjectSession *session = nullptr;
        data::BinderRepository *binder = nullptr;
        data::PlanRepository *plan = nullptr;
        data::NamesRepository *names = nullptr;
        // The gated service, so that reading aloud closes the speech gate.
        voices::TtsService *tts = nullptr;
        std::function<double()> playbackSpeed;
        // Opens the cheat sheet over the current screen, when there is one.
        std::function<void()> openCheatSheet;
    };
    explicit AppVoiceTarget(Parts parts);

    bool isScript() const override;
    std::shared_ptr<editor::EditorOps> ops() const override;
    // Flushes the open scene, creates the new one after it (at the end of the
    // draft's last folder when no manuscript scene is open) and completes once
    // the editor has opened it. Throws when creating or opening fails.
    QCoro::Task<void> newScene() override;
    QCoro::Task<void> setTitle(QString title) override;
    QCoro::Task<void> appendToNotes(QString text) override;
    QCoro::Task<void> appendToSynopsis(QString text) override;
    QCoro::Task<void> addToNames(QString name) override;
    QCoro::Task<void> addCharacter(QString name) override;
    QCoro::Task<std::optional<QString>> tagSpeaker(QString name) override;
    QCoro::Task<void> readAloud(QString text) override;
    void onTextInserted(const QString &text) override;
    void undo() override;
    void redo() override;
    void openCheatSheet() override;

    // A document created for dictation: its title comes from the first words
    // dictated into it.
    void setPendingTitleDocId(std::optional<QString> docId) { m_pendingTitleDocId = std::move(docId); }
    const std::optional<QString> &pendingTitleDocId() const { return m_pendingTitleDocId; }

    // The first five words of a dictated text without trailing ".,;:!?…".
    static QString titleFrom(const QString &text);

private:
    std::optional<QString> openBinderDoc() const;

    Parts m_parts;
    std::optional<QString> m_pendingTitleDocId;
    // Notes and synopsis are read, changed and written: one at a time, so a
    // second append never writes over the first.
    Turns m_appends;
    Lifetime m_lifetime;
};

} // namespace tolvi::dictation

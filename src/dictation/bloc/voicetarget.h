#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tolvi::editor {
class EditorOps;
}

namespace tolvi::dictation {

// What a voice command reaches beyond the text of the open document and the
// dictation state: the editor's operations, new scenes, titles, notes and
// synopsis, names, characters, speakers, reading aloud, undo and the cheat
// sheet. UI thread. The asynchronous operations fail with the repositories'
// sentences; without an open project or document they do nothing.
class VoiceTarget
{
public:
    virtual ~VoiceTarget() = default;

    // The open project is a screenplay or a stage play.
    virtual bool isScript() const = 0;
    // The open document's operations while it is ready, else none.
    virtual std::shared_ptr<editor::EditorOps> ops() const = 0;
    // A new scene after the open one, open in the editor when this completes.
    virtual QCoro::Task<void> newScene() = 0;
    virtual QCoro::Task<void> setTitle(QString title) = 0;
    // Appends to the open binder document's notes or synopsis, one append
    // after the other in the order asked.
    virtual QCoro::Task<void> appendToNotes(QString text) = 0;
    virtual QCoro::Task<void> appendToSynopsis(QString text) = 0;
    virtual QCoro::Task<void> addToNames(QString name) = 0;
    virtual QCoro::Task<void> addCharacter(QString name) = 0;
    // The id of the character now speaking at the caret, or none when no
    // character has that name.
    virtual QCoro::Task<std::optional<QString>> tagSpeaker(QString name) = 0;
    virtual QCoro::Task<void> readAloud(QString text) = 0;
    // After each dictated text written into the document.
    virtual void onTextInserted(const QString &text) = 0;
    // Take effect before they return.
    virtual void undo() = 0;
    virtual void redo() = 0;
    virtual void openCheatSheet() = 0;
};

} // namespace tolvi::dictation

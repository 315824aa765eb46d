#pragma once

#include "plan/plannotescubit.h"

#include "common/state/subscription.h"
#include "format/codexentry.h"

#include <QCoroTask>
#include <QScrollArea>
#include <QString>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace tolvi::plan {

// A codex row's second line: the aliases joined by ", ", "Voice: " and the
// voice's display name when it has one, and "Narrator of this book" for the
// book's narrator, joined by " · "; empty when none applies.
QString codexSubtitle(const format::CodexEntry &entry, bool narratesBook, const std::optional<QString> &voiceName);

// Asks for the name of a new codex entry of `kind` ("New " and the singular
// of `pluralLabel`), creates it and, while `context` is still shown, opens
// it in the editor on the Write tab. The PlanNotesCubit, the EditorBloc and
// the router come from `context`'s window.
QCoro::Task<void> addCodexEntry(QWidget *context, QString kind, QString pluralLabel);
// The colour sheet of a character ("colour.sheet"): the twelve palette
// swatches ("colour." and the lower-case ARGB hex, the entry's own marked)
// and "Give every character its own colour" ("colour.spread").
QCoro::Task<void> pickCharacterColour(QWidget *context, format::CodexEntry entry);
// Asks the AI assistant to flesh out an entry from the whole book, sent at once.
void fleshOutCodexEntry(QWidget *context, const QString &entryId, const QString &name);

// The Notes segment of the Plan tab ("plan.notes"): the plan notes, then the
// codex kinds of the project's type, each under its header with "Add", with
// the narrator row under the characters' header (under its own "Narrator"
// header after the notes when the type has no characters). Every row opens
// its document; its menu button offers the item's actions. It reads the
// open project, the settings (AI mode, voice) and the voices holder from the
// window's Providers and follows their changes; the state is handed to it.
// A load error replaces the whole list by its text.
class NotesList : public QScrollArea
{
    Q_OBJECT
public:
    explicit NotesList(QWidget *parent = nullptr);
    ~NotesList() override;

    void setState(const PlanNotesState &state);
    const PlanNotesState &state() const { return m_state; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void attach();
    void rebuild();
    void openNoteMenu(const format::PlanNoteRef &note, int index, QWidget *anchor);
    void openCodexMenu(const format::CodexEntry &entry, QWidget *anchor);

    PlanNotesState m_state;
    bool m_attached = false;
    Subscription m_projectSub;
    Subscription m_settingsSub;
    Subscription m_voicesSub;
    QWidget *m_content = nullptr;
};

} // namespace tolvi::plan

#pragma once

#include "common/state/subscription.h"
#include "contents/inspectorcubit.h"
#include "shell/ui/headerentries.h"
#include "format/codexentry.h"
#include "format/projectmeta.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QStackedWidget;

namespace tolvi {
class Clock;
class Providers;
} // namespace tolvi
namespace tolvi::ai {
class AiRequestCubitPort;
}
namespace tolvi::data {
class BinderRepository;
class PlanRepository;
class ProjectSession;
} // namespace tolvi::data
namespace tolvi::plan {
struct NarratorPickerEntry;
}
namespace tolvi::voicelib {
class VoicesCubitPort;
}
namespace tolvi::shell {
class ChoiceChip;
class SafeTextField;
class SettingsCubit;
class TolviSwitch;
} // namespace tolvi::shell

namespace tolvi::contents::ui {

class NarratedByRow;

// Where the narrated-by row reads who may narrate and asks who does. The row
// shows only with all four and a voice studio.
struct InspectorNarration
{
    data::ProjectSession *session = nullptr;
    // The codex, read leniently once the row is first shown.
    data::PlanRepository *plan = nullptr;
    voicelib::VoicesCubitPort *voices = nullptr;
    const plan::NarratorPickerEntry *picker = nullptr;
};

// The form over one binder item's metadata. It only calls the holder's
// setters; saving is the holder's. The text fields take their first text
// from the state and keep their own afterwards. UI thread.
class InspectorSheet : public QWidget
{
    Q_OBJECT
public:
    // `meta` gives the labels and statuses; `aiOn` offers the suggest button
    // and the keep-out-of-AI switch.
    InspectorSheet(InspectorCubit &cubit, format::ProjectMeta meta, bool aiOn, InspectorNarration narration = {},
                   QWidget *parent = nullptr);

    // Called by "Suggest a synopsis".
    std::function<void()> onSuggest;

private:
    void refresh(const InspectorState &state);

    InspectorCubit &m_cubit;
    format::ProjectMeta m_meta;
    QStackedWidget *m_pages;
    QList<shell::ChoiceChip *> m_labels;
    QList<shell::ChoiceChip *> m_statuses;
    shell::TolviSwitch *m_include;
    shell::TolviSwitch *m_keepOut = nullptr;
    NarratedByRow *m_narratedBy;
    Subscription m_sub;
};

// The item's narrator: "Narrated by" over the current choice, which opens
// the narrator picker. Nothing shows for a root, an item outside the draft
// and the front and back matter, or without a voice studio.
class NarratedByRow : public QWidget
{
    Q_OBJECT
public:
    NarratedByRow(InspectorCubit &cubit, InspectorNarration narration, QWidget *parent = nullptr);

    void refresh(const InspectorState &state);
    // What the row shows now, and the picker's inherit entry.
    QString choiceText() const;
    QString inheritLabel() const { return m_inherit; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> readCodex();
    QCoro::Task<void> choose();
    QList<format::CodexEntry> characters() const;

    InspectorCubit &m_cubit;
    InspectorNarration m_narration;
    QList<format::CodexEntry> m_codex;
    bool m_codexAsked = false;
    QString m_inherit;
    QAbstractButton *m_button;
    QLabel *m_value;
};

// What the inspector sheet opens over.
struct InspectorDeps
{
    data::BinderRepository &binder;
    data::ProjectSession &session;
    shell::SettingsCubit &settings;
    Clock &clock;
    ai::AiRequestCubitPort *ai = nullptr;
    // For the narrated-by row; without them it does not show.
    data::PlanRepository *plan = nullptr;
    voicelib::VoicesCubitPort *voices = nullptr;
    const plan::NarratorPickerEntry *picker = nullptr;
};

// Loads the item, shows the sheet over `context`'s window, then saves,
// keeps the title trimmed and closes; "Suggest a synopsis" then starts the
// summary request for the item. Completes when all that is done.
QCoro::Task<void> showInspectorSheet(QWidget *context, InspectorDeps deps, QString nodeId);

// The entry the root registers for the Write screen: the inspector sheet of
// a document over the root's values, looked up when it opens (the binder
// repository, the session, the settings and the clock must be there by then;
// without them it says the inspector is not available). `providers` must
// outlive the entry.
editor::InspectorSheetEntry inspectorSheetEntry(const Providers &providers);

} // namespace tolvi::contents::ui

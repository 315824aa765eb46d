#pragma once

#include "common/state/subscription.h"
#include "contents/inspectorcubit.h"
#include "format/projectmeta.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedWidget;

namespace tolvi {
class Clock;
}
namespace tolvi::ai {
class AiRequestCubitPort;
}
namespace tolvi::data {
class BinderRepository;
class ProjectSession;
} // namespace tolvi::data
namespace tolvi::shell {
class ChoiceChip;
class SafeTextField;
class SettingsCubit;
class TolviSwitch;
} // namespace tolvi::shell

namespace tolvi::contents::ui {

// The form over one binder item's metadata. It only calls the holder's
// setters; saving is the holder's. The text fields take their first text
// from the state and keep their own afterwards. UI thread.
class InspectorSheet : public QWidget
{
    Q_OBJECT
public:
    // `meta` gives the labels and statuses; `aiOn` offers the suggest button
    // and the keep-out-of-AI switch.
    InspectorSheet(InspectorCubit &cubit, format::ProjectMeta meta, bool aiOn, QWidget *parent = nullptr);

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
    Subscription m_sub;
};

// What the inspector sheet opens over.
struct InspectorDeps
{
    data::BinderRepository &binder;
    data::ProjectSession &session;
    shell::SettingsCubit &settings;
    Clock &clock;
    ai::AiRequestCubitPort *ai = nullptr;
};

// Loads the item, shows the sheet over `context`'s window, then saves,
// keeps the title trimmed and closes; "Suggest a synopsis" then starts the
// summary request for the item. Completes when all that is done.
QCoro::Task<void> showInspectorSheet(QWidget *context, InspectorDeps deps, QString nodeId);

} // namespace tolvi::contents::ui

#pragma once

#include "common/clock.h"
#include "common/json/json.h"
#include "common/state/lifetime.h"
#include "data/planrepository.h"
#include "data/projectsession.h"
#include "format/plannoteref.h"
#include "storysteps.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tolvi::plan {

// What the story steps remember about the open project: the Plan notes that
// hold their products, each step's last run and the style choices, in
// "meta/steps.json". Keeps nothing in memory.
//
// Each change of the sidecar reads it, replaces one top-level key and writes
// it back in one step without a wait in between, so two changes started
// together (a run recorded while the style is saved) both keep their keys,
// and keys this store does not know survive.
//
// Errors: StateError "No project open"; a ParseError naming the file and the
// key when "notes" or "runs" is there but not an object (before any write);
// the folder's and the plan repository's errors unchanged.
class StepsRepository
{
public:
    StepsRepository(data::ProjectSession &session, data::PlanRepository &plan, const Clock &clock = systemClock())
        : m_session(session), m_plan(plan), m_clock(clock)
    {
    }

    QCoro::Task<StyleChoices> style();
    // Replaces the Style note's whole text, then stores the choices.
    QCoro::Task<QString> saveStyle(StyleChoices choices);
    QCoro::Task<std::optional<StepRun>> lastRun(StoryStep step);
    QCoro::Task<void> recordRun(StoryStep step, QString input);
    QCoro::Task<std::optional<format::PlanNoteRef>> note(StepNote which);
    // The note's text, paragraphs joined by line feeds, trimmed; "" when none.
    QCoro::Task<QString> noteText(StepNote which);
    // The note's id, creating an empty note titled with its label when none
    // is found.
    QCoro::Task<QString> ensureNote(StepNote which);

    static inline const QString sidecarFile = QStringLiteral("meta/steps.json");

private:
    json::Object _read() const;
    void _write(const json::Object &map) const;
    // Replaces `key` by what `change` makes of the old value, in one step.
    void _update(const QString &key, const std::function<json::Value(const json::Value &)> &change) const;

    data::ProjectSession &m_session;
    data::PlanRepository &m_plan;
    const Clock &m_clock;
    Lifetime m_lifetime;
};

} // namespace tolvi::plan

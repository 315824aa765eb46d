#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>

namespace tolvi::shell {

// The open project's own settings, as the Manage tab's card offers them:
// small dialogs and bottom sheets over `context`'s window. Each finds what it
// needs in the window's Providers (the project session, the plan and names
// repositories, the router and the neighbours' entries) when it is called,
// writes through that owner and leaves the screens to rebuild from what it
// publishes. Failures of the session or the repositories propagate to the
// caller, and what was written before them stays; every sheet and dialog
// closes on Escape as a dismissal, which changes nothing.

// A snack bar ("manage.notYet") saying that `feature` is not part of this
// build yet, for an entry nobody has registered.
void showNotInBuild(QWidget *context, const QString &feature);

// "Author": the prompt starts with the current author; a confirmed name
// (trimmed, never empty) is stored with the snapshot note "Author".
QCoro::Task<void> setAuthor(QWidget *context);

// The headings new entries of `kind` start with, as the row reads them.
QString sheetSummary(QWidget *context, const QString &kind);

// "Character sheet" or "Place sheet": one heading per line, stored by the
// sheet-text rule with the sheet's title as the snapshot note; an empty text
// stores no headings.
QCoro::Task<void> setSheet(QWidget *context, QString kind);

// The Plan note the assistant matches the voice of ("project.style." + id,
// "project.style.none"); with no notes only "Open Plan", which goes to
// "/plan". A pick clears the other notes' flags before it sets the chosen
// one, so a failure part-way never leaves two notes holding it.
QCoro::Task<void> pickStyleReference(QWidget *context);

// "Clear AI marks?" ("project.clearMarks.dialog"): "This document"
// ("project.clearMarks.doc", only while the editor has one open) or "Whole
// project" ("project.clearMarks.project") sends the editor's request.
QCoro::Task<void> clearAiMarks(QWidget *context);

// The names dictation knows ("names.sheet"): a chip per name
// ("names.chip." + name), a cross on the writer's own ones ("names.remove."
// + name) and "Add a name" ("names.add").
QCoro::Task<void> showNamesDictionary(QWidget *context);

// The pronunciations list under its heading ("pron.sheet"), or one muted
// line while the voice library has not registered it.
QCoro::Task<void> showPronunciations(QWidget *context);

} // namespace tolvi::shell

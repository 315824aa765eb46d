#pragma once

#include "cast.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tolvi::data {
class ProjectSession;
}

namespace tolvi::narration {

// One thing the audiobook says.
struct AudiobookLine
{
    QString text; // may begin with speech markup naming its engine; empty only as a placeholder
    std::optional<QString> voice; // none is the narrator's voice
    double pause = 0;             // seconds of silence after it

    bool operator==(const AudiobookLine &) const = default;
};

// One chapter of the audiobook. Its title names the file and the chapter
// mark; what is spoken of it is its first line.
struct AudiobookSection
{
    QString title;
    QList<AudiobookLine> lines;

    bool operator==(const AudiobookSection &) const = default;
};

// Everything the open project's audiobook says, in reading order: the title
// section (book title, author), each front-matter item with its content, the
// draft (its folders as chapters, loose scenes between them gathered under
// the book's title), each back-matter item. Items left out of export and
// everything under them are skipped, and chapters with nothing to read.
// Scene lines are the scenes' segments, so their texts and voices are the
// store keys' inputs. `titlesOnly` leaves scenes unread: a scene with text
// gives one empty placeholder line. The stores are read once, documents one
// at a time in binder order; any read failure fails the whole plan. Throws
// StateError "No project open" without a project. UI thread.
QCoro::Task<QList<AudiobookSection>> planAudiobook(data::ProjectSession &session, const Cast &cast,
                                                   bool titlesOnly = false);

// The spoken title lines of the plan (book title, author, chapter and nested
// folder titles) as (text, voice), in plan order, repeats kept: exactly
// those of the full plan.
QCoro::Task<QList<std::pair<QString, std::optional<QString>>>> spokenTitles(data::ProjectSession &session,
                                                                          const Cast &cast);

} // namespace tolvi::narration

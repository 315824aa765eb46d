#pragma once

#include "common/json/json.h"
#include "format/projecttype.h"

#include <QList>
#include <QMap>
#include <QString>

#include <iterator>
#include <optional>

namespace tolvi::plan {

// The guided steps, in the order the writer meets them.
enum class StoryStep { Style, Synopsis, Outline, Cast, Chapters, Scenes, Checks };
// "style", "synopsis", "outline", "cast", "chapters", "scenes", "checks".
QString nameOf(StoryStep step);
// The title and the line under it on the step's card.
QString labelOf(StoryStep step);
QString descriptionOf(StoryStep step);
inline constexpr StoryStep storySteps[] = {StoryStep::Style,    StoryStep::Synopsis, StoryStep::Outline, StoryStep::Cast,
                                           StoryStep::Chapters, StoryStep::Scenes,   StoryStep::Checks};
static_assert(std::size(storySteps) == 1 + int(StoryStep::Checks));

// The Plan notes that hold the steps' products.
enum class StepNote { Style, Synopsis, Outline };
QString nameOf(StepNote note);   // its key under "notes"
QString labelOf(StepNote note);  // "Style", "Synopsis", "Plot outline"

struct StepRun
{
    qint64 atMicros = 0; // UTC
    QString input;

    bool operator==(const StepRun &) const = default;
};

struct StyleOption
{
    QString label;
    QString line;
};

struct StyleQuestion
{
    QString id;
    QString label;
    QList<StyleOption> options;
};

// The six questions of the style sheet, in their fixed order.
const QList<StyleQuestion> &styleQuestions();

struct StyleChoices
{
    QMap<QString, int> picks;
    QString extra;

    json::Object toJson() const;
    // Tolerant: a value of the wrong kind gives the empty choices, a pick that
    // is not a number is skipped, a number is truncated.
    static StyleChoices fromJson(const json::Value &value);
    // No index clears the question.
    StyleChoices pick(const QString &questionId, std::optional<int> index) const;
    StyleChoices withExtra(const QString &text) const;
    // The Style note: the picked lines in question order, then the extra
    // text, one blank line apart.
    QString noteText() const;
    static StyleChoices standardFor(format::ProjectType type);

    bool operator==(const StyleChoices &) const = default;
};

} // namespace tolvi::plan

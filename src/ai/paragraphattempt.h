#pragma once

#include "ai/values/humaniser.h"

#include <QList>
#include <QString>

namespace tolvi::ai {

// One text the model offered for the target paragraph, with its writing-rule
// findings, kept so the writer can switch back to it.
struct ParagraphAttempt
{
    QString text;
    QList<LintIssue> issues;

    bool operator==(const ParagraphAttempt &) const = default;
};

} // namespace tolvi::ai

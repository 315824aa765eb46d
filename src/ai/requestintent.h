#pragma once

#include "ai/aimodepolicy.h"

#include <QRegularExpression>
#include <QString>
#include <QStringView>

namespace tolvi::ai {

// Which road a free request takes before any model is called.
enum class RequestKind { Paragraph, ProjectWide, NeedsFullAi };

QStringView name(RequestKind kind);
// "RequestKind." and the member's name.
QString toString(RequestKind kind);

// By wording alone: in AI editing, generative or fuzzing wording needs Full
// AI; otherwise project-wide wording sends the request through the tools.
RequestKind classifyRequest(QStringView text, AiModePolicy mode);
// Asks for new or rewritten prose; asking to write a synopsis, a summary,
// notes or keywords does not count.
bool isGenerativeRequest(QStringView text);
bool isFuzzRequest(QStringView text);

// The five wordings, compiled once, for callers that need the spans. They
// are ECMAScript patterns ignoring case without Unicode mode; match them on
// text::withoutLoneSurrogates of the text.
namespace wording {
const QRegularExpression &summary();
const QRegularExpression &generative();
const QRegularExpression &fuzzing();
const QRegularExpression &projectWide();
const QRegularExpression &leadingEdit();
} // namespace wording

} // namespace tolvi::ai

#pragma once

#include "ai/ui/aihost.h"

#include <memory>

namespace tolvi {
class Providers;
}
namespace tolvi::ai {
class AiRequestCubit;
class AiService;
} // namespace tolvi::ai
namespace tolvi::data {
class ProjectSession;
}

namespace tolvi::app {

// The titles of the open project's documents, for the references of an
// answer; a document it does not know (or no project open) gives nothing.
ai::DocumentTitle documentTitles(data::ProjectSession &session);

// The assistant's views the screens reach through the providers: the request
// holder itself (the review section picks attempts on it) and the review
// section of an AI changeset, over the service's reporter.
void provideAiViews(Providers &providers, ai::AiRequestCubit &requests, ai::AiService &service);

} // namespace tolvi::app

/*
 * Connects the assistant to the rest of the application: a lookup of document titles, and the
 * providers through which screens reach its views. Both keep references to what they are given, so
 * the session, the requests and the service must outlive them.
 */
#include "rootai.h"

#include "ai/airequestcubit.h"
#include "ai/aiservice.h"
#include "ai/ui/aireviewsection.h"
#include "common/providers.h"
#include "contents/ui/changesetscreen.h"
#include "data/projectsession.h"

namespace tolvi::app {

// Reads the session on each call, so the lookup follows a change of project.
ai::DocumentTitle documentTitles(data::ProjectSession &session)
{
    return [&session](const QString &docId) -> QString {
        const std::optional<data::OpenProject> &open = session.current();
        if (!open)
            return {};
        const std::optional<format::BinderNode> node = open->structure.find(docId);
        return node ? node->title : QString();
    };
}

void provideAiViews(Providers &providers, ai::AiRequestCubit &requests, ai::AiService &service)
{
    providers.provide(requests);
    // The new section belongs to its Qt parent.
    providers.provide(std::make_shared<contents::ui::AiReviewSectionFactory>(contents::ui::AiReviewSectionFactory{
        [&requests, &service](contents::ChangesetReviewCubit &review, QWidget *parent) -> QWidget * {
            return new ai::AiReviewSection(
                ai::AiReviewSectionDeps{requests, [&requests](int n) { requests.selectChangeset(n); }, service.reporter()},
                review, parent);
        }}));
}

} // namespace tolvi::app

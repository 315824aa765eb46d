// Makes a support folder the way a writer's first runs would leave it: the
// projects root pinned, onboarding done, one novel whose first scene holds
// "Hello world" with the stored caret after "Hello". Prints the scene's file.
//   write_root_seed   (TOLVI_HOME names the home to fill)

#include "appservices.h"
#include "createservices.h"

#include "awaiting.h"

#include "data/documentrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "data/settingsrepository.h"
#include "format/documenttext.h"
#include "format/ids.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace tolvi;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int code = 1;
    QTimer::singleShot(0, &app, [&] {
        try {
            auto services = test::await(app::createServices());
            data::ProjectSummary project =
                test::await(services->projectRepo->create(u"Seeded"_s, format::ProjectType::Novel));
            test::await(services->session->open(project));
            const QString docId = *project.lastDocId;
            const QString paragraphId = format::newParagraphId();
            const format::DocumentText text(
                {format::Paragraph(paragraphId, {format::Run(u"Hello world"_s)}, format::ParagraphKind::Body)});
            test::await(services->documentRepo->save(docId, text));
            data::ProjectRepository::Resume resume;
            resume.cursor = data::CursorPosition{paragraphId, 5};
            resume.scroll = 0.0;
            resume.inputMode = data::InputMode::Typed;
            test::await(services->projectRepo->saveResume(project.id, docId, resume));
            data::AppSettings settings = services->settingsRepo->load();
            settings.onboardingDone = true;
            services->settingsRepo->save(settings);
            services->session->close();
            const QByteArray line = (project.path + u"/text/"_s + docId + u".md\n"_s).toUtf8();
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            code = 0;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "seeding failed: %s\n", e.what());
        }
        app.quit();
    });
    app.exec();
    return code;
}

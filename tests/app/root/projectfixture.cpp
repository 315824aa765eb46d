// Makes a project in the TOLVI_HOME given, as the program would, and marks it
// opened, so the program's next start opens it on Write:
//   root_project_fixture
// Prints the project's folder.
#include "app/appservices.h"
#include "app/createservices.h"
#include "data/projectrepository.h"

#include <QApplication>
#include <QCoroTask>

#include <cstdio>

using namespace tolvi;

namespace {

QCoro::Task<int> make()
{
    auto creating = app::createServices();
    std::unique_ptr<app::AppServices> services = co_await creating;
    auto made = services->projectRepo->create(QStringLiteral("Winter Road"), format::ProjectType::Novel);
    const data::ProjectSummary summary = co_await made;
    auto marking = services->projectRepo->markOpened(summary.id);
    co_await marking;
    std::printf("%s\n", qPrintable(summary.path));
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvi"));
    QApplication::setOrganizationName(QStringLiteral("Vantreck"));
    return QCoro::waitFor(make());
}

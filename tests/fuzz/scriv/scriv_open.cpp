// Opening a package whose binder, mobile binder, version file, search index,
// lock file and a few item files come from the input never throws anything
// but the findings allow, never keeps more than fifty paths in a finding, and
// a package is given exactly when nothing blocked.
#include "scriv/importwording.h"
#include "scriv/scrivpackage.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QHash>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tolvi::scriv;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "scriv_open: %s\n", what);
        std::abort();
    }
}

class MemoryStorage final : public ScrivStorage
{
public:
    QHash<QString, QByteArray> files;

    std::optional<QByteArray> read(const QString &path) const override
    {
        const auto it = files.constFind(path);
        return it == files.constEnd() ? std::nullopt : std::optional<QByteArray>(*it);
    }
    QStringList list() const override
    {
        QStringList out = files.keys();
        sortPackagePaths(out);
        return out;
    }
    std::optional<ScrivFileStat> stat(const QString &path) const override
    {
        const auto it = files.constFind(path);
        if (it == files.constEnd())
            return std::nullopt;
        // Times from the sizes, so that the age checks go either way.
        return ScrivFileStat{it->size(), QDateTime::fromSecsSinceEpoch(1600000000 + it->size() % 7), 0, 0};
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "scriv_open";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    // The parts are separated by a NUL byte; missing parts are missing files.
    static const char *const paths[] = {
        "Novel.scrivx",         "Files/search.indexes",    "Files/user.lock",
        "Mobile/binder.mob",    "Files/version.txt",       "Files/Data/A/content.rtf",
        "Files/Data/A/notes.rtf", "Files/Data/A/synopsis.txt", "Files/Docs/1.rtf",
    };
    auto storage = std::make_shared<MemoryStorage>();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<QByteArray> parts = bytes.split('\0');
    for (qsizetype i = 0; i < parts.size() && i < qsizetype(std::size(paths)); ++i)
        storage->files.insert(QString::fromLatin1(paths[i]), parts[i]);

    const ScrivOpenResult r = QCoro::waitFor(ScrivPackage::open(storage, QStringLiteral("Novel.scriv")));
    check(r.report.ok() == (r.package != nullptr), "a package given despite a blocker, or none without one");
    check(r.report.blockers().size() <= 1, "more than one blocker");
    for (const PreflightIssue &issue : r.report.issues()) {
        check(issue.paths.size() <= maxIssuePaths, "more than fifty paths");
        check(!issue.message.isEmpty(), "a finding without a message");
        (void)importWording(issue);
    }
    if (r.package) {
        for (const ScrivItemPtr &item : r.package->project().allItems()) {
            (void)r.package->contentBytes(*item);
            (void)r.package->notesBytes(*item);
        }
        (void)r.package->templateInfo();
        (void)r.package->scriptFormatName();
    }
    (void)r.report.toString();
    return 0;
}

// The snapshot history and find over the 150,000-word benchmark book (150
// scenes of 1,000 words, one of them 5,000 words), in the same run as their
// floors:
//  1. HistoryCubit.load over 2,000 snapshots (each changes one scene), in
//     project and in document mode, against reading and parsing those 2,000
//     manifests alone (QFile and QJsonDocument);
//  2. compare of the 5,000-word scene against its two reads (the stored copy
//     and the file) plus diffWords of their texts alone;
//  3. from pressing Find for "the" (draft scope) to the painted result list,
//     against `rg -c -F -i the` over the same files.
// Run it under Xvfb (QT_QPA_PLATFORM=xcb xvfb-run ...) for real painting; it
// falls back to the offscreen platform.
#include "../tests/contents/ui/contentsworld.h"

#include "benchscenes.h"
#include "gallery.h"

#include "common/text/utf8.h"
#include "format/deterministicjson.h"
#include "format/objectstore.h"
#include "shell/ui/motion.h"
#include "shell/ui/safetextfield.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tolvi;

namespace {

constexpr int snapshots = 2000;
constexpr int rounds = 5;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// 2,000 snapshots, each after one scene changed: its new bytes as a blob and a
// manifest that differs from the one before in that scene's hash only.
void fillHistory(const format::ProjectFolder &folder, const QStringList &files, QRandomGenerator &random)
{
    const format::SnapshotStore &store = folder.snapshots();
    format::SnapshotManifest m = store.create(format::SnapshotReason::Manual, u"Start"_s);
    const format::ObjectStore &objects = store.objects();
    for (int i = 1; i < snapshots; ++i) {
        const QString path = files[random.bounded(int(files.size()))];
        QByteArray bytes = folder.backend().read(path).value_or(QByteArray());
        bytes += "\nEdit " + QByteArray::number(i) + ".\n";
        m.parent = m.id;
        m.createdAt += 60'000'000;
        m.id = format::snapshotId(m.createdAt, u"%1"_s.arg(i % 65536, 4, 16, QChar(u'0')));
        m.reason = i % 3 ? format::SnapshotReason::Session : format::SnapshotReason::Structure;
        m.note = i % 3 ? std::nullopt : std::optional(u"Edit %1"_s.arg(i));
        m.files.insert(path, objects.put(bytes));
        folder.backend().write(format::SnapshotStore::manifestPath(m.id),
                               text::encodeUtf8(format::encodeDeterministicJson(m.toJson())));
    }
}

// The floor of a listing: every manifest file read and parsed as JSON.
int readManifests(const QString &projectPath)
{
    const QDir dir(projectPath + u"/.tolvi/snapshots"_s);
    int files = 0;
    for (const QString &name : dir.entryList({u"*.json"_s}, QDir::Files)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            std::abort();
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
        files += doc.object().value(u"files"_s).toObject().size() > 0;
    }
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    test::registerShippedFonts();
    shell::Motion::setSource([] { return std::optional<bool>(false); });
    shell::applyTheme(app, shell::buildTheme(shell::TolviThemeKind::Paper));

    test::ContentsWorld w;
    w.realFind = true;
    w.open(u"Benchmark book"_s);
    QRandomGenerator random(44);
    QStringList files = bench::addScenes(w.session, random, {1, 5000, 1});
    const QString longScene = w.structure().documentsUnder(w.draftId()).last().id;
    const QString longFile = files.first();
    files += bench::addScenes(w.session, random, {149, 1000, 2});
    std::printf("%lld scenes, ", qlonglong(files.size()));
    fillHistory(w.session.folder(), files, random);
    const qsizetype listed = w.session.folder().snapshots().list().size();
    std::printf("%lld snapshots\n", qlonglong(listed));
    w.idle();

    // 1. Listing.
    std::vector<double> project, document, floor, storeList;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        readManifests(w.path());
        floor.push_back(ms(t));
        t.start();
        if (w.session.folder().snapshots().list().size() != listed)
            return 1;
        storeList.push_back(ms(t));
        {
            contents::HistoryCubit h(w.session, std::nullopt, w.editor);
            t.start();
            test::await(h.load());
            project.push_back(ms(t));
            if (h.state().entries.size() != listed) {
                std::fprintf(stderr, "listed %lld of %lld\n", qlonglong(h.state().entries.size()), qlonglong(listed));
                return 1;
            }
        }
        {
            contents::HistoryCubit h(w.session, longScene, w.editor);
            t.start();
            test::await(h.load());
            document.push_back(ms(t));
        }
    }
    std::printf("history load, project:  %8.1f ms  floor %8.1f ms  ratio %.2f\n", median(project), median(floor),
                median(project) / median(floor));
    std::printf("history load, document: %8.1f ms  floor %8.1f ms  ratio %.2f\n", median(document), median(floor),
                median(document) / median(floor));
    std::printf("  of which the store's own listing: %8.1f ms\n", median(storeList));

    // 2. Comparing the 5,000-word scene with its first snapshot, after an edit.
    const format::SnapshotManifest oldest = w.session.folder().snapshots().list().last();
    {
        format::DocumentText changed = bench::prose(random, 5000, 1);
        w.session.folder().writeText(longFile, changed);
    }
    std::vector<double> compare, compareFloor;
    contents::HistoryCubit h(w.session, longScene, w.editor);
    test::await(h.load());
    const QString blob = w.path() + u"/"_s + format::ObjectStore::pathOf(oldest.files.value(longFile));
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        test::await(h.compare(oldest.id));
        compare.push_back(ms(t));
        h.closeCompare();
        t.start();
        QFile a(blob), b(w.path() + u'/' + longFile);
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
            std::abort();
        const QString before = QString::fromUtf8(a.readAll()), after = QString::fromUtf8(b.readAll());
        const auto segments = contents::diffWords(after, before);
        compareFloor.push_back(ms(t));
        if (segments.isEmpty())
            std::abort();
    }
    std::printf("compare 5,000 words:    %8.1f ms  floor %8.1f ms  ratio %.2f\n", median(compare),
                median(compareFloor), median(compare) / median(compareFloor));

    // 3. Find "the" in the draft, from the press to the painted list.
    w.show({720, 900});
    w.router->push(u"/find"_s);
    test::waitFor([&] { return w.find(u"find.screen"_s) != nullptr; });
    test::settle();
    auto *screen = w.find<contents::ui::FindScreen>(u"find.screen"_s);
    QTest::keyClicks(w.find<shell::SafeTextField>(u"find.query"_s)->lineEdit(), u"the"_s);
    auto *find = w.find<QPushButton>(u"find.search"_s);
    QStringList absolute;
    for (const QString &f : files)
        absolute << w.path() + u'/' + f;
    std::vector<double> ours, rg;
    int total = 0;
    for (int r = 0; r < rounds; ++r) {
        screen->cubit().setQuery(u"the"_s); // stale, so the list is made again
        test::settle();
        QElapsedTimer t;
        t.start();
        QTest::mouseClick(find, Qt::LeftButton);
        test::waitFor([&] { return screen->cubit().state().searched && screen->results()->isVisible(); }, 60000);
        screen->results()->viewport()->repaint();
        ours.push_back(ms(t));
        total = screen->cubit().state().total();
        QProcess p;
        t.start();
        p.start(u"rg"_s, QStringList{u"-c"_s, u"-F"_s, u"-i"_s, u"the"_s} + absolute);
        p.waitForFinished(60000);
        rg.push_back(ms(t));
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            std::fprintf(stderr, "rg failed: is ripgrep installed (scripts/setup)?\n");
            return 1;
        }
    }
    std::printf("find \"the\" (%d matches, %d rows): %8.1f ms  rg -c %8.1f ms  ratio %.2f\n", total,
                screen->model()->rowCount(), median(ours), median(rg), median(ours) / median(rg));
    return 0;
}

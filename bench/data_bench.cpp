// Saving the open scene of a finished novel: a 5,000-word scene in a project of
// 300 documents, end to end through DocumentRepository::save (external-change
// check, verified write, journal rows flushed, library row stamped, words
// counted), against the floor of any safe save measured in the same run:
// write, fsync and rename of the same bytes.
//
// The first save of a session takes a snapshot; it happens once before the
// timed loop, as the editor's later autosaves take none.

#include "data/documentrepository.h"

#include "common/clock.h"
#include "common/text/utf8.h"
#include "format/ids.h"
#include "format/projecttemplate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::data;
using namespace tolvi::format;

namespace {

constexpr int documentCount = 300;
constexpr int sceneWords = 5'000;
constexpr int otherWords = 500;

QCoro::Task<void> capture(QCoro::Task<void> task, std::exception_ptr *error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}

// QCoro::waitFor never returns when the task throws, so the error is caught
// inside a coroutine first.
void run(QCoro::Task<void> task)
{
    std::exception_ptr error;
    QCoro::waitFor(capture(std::move(task), &error));
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        std::abort();
    }
}

template<typename T>
QCoro::Task<void> into(QCoro::Task<T> task, T *out)
{
    *out = co_await std::move(task);
}

DocumentText prose(QRandomGenerator &random, int words, int variant)
{
    static const QStringList vocabulary = {
        u"the"_s,    u"salt"_s, u"road"_s,    u"ran"_s,     u"along"_s, u"marsh"_s, u"where"_s,   u"gulls"_s,
        u"turned"_s, u"over"_s, u"grey"_s,    u"water"_s,   u"and"_s,   u"she"_s,   u"kept"_s,    u"walking"_s,
        u"towards"_s, u"town"_s, u"without"_s, u"looking"_s, u"back"_s,  u"at"_s,    u"harbour"_s, u"lights"_s,
    };
    QList<Paragraph> paragraphs;
    for (int done = 0, p = 0; done < words; ++p) {
        const int n = qMin(words - done, 40 + int(random.bounded(40)));
        QString text;
        for (int i = 0; i < n; ++i) {
            if (i)
                text += u' ';
            text += vocabulary[random.bounded(int(vocabulary.size()))];
        }
        text += variant % 2 ? u"."_s : u"!"_s;
        paragraphs.append(Paragraph(u"p%1"_s.arg(p, 5, 10, QChar(u'0')), {Run(text)}));
        done += n;
    }
    return DocumentText(paragraphs);
}

struct Library
{
    QTemporaryDir dir;
    AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    ProjectRepository projects{db, dir.filePath(u"Projects"_s)};
    ProjectSession session{projects};
    DocumentRepository docs{db, session, projects};
    QString sceneId;
    QString scenePath;
};

Structure withDocuments(const Structure &s, const QList<BinderNode> &nodes)
{
    Structure next = s;
    for (const BinderNode &n : nodes)
        next = next.insert(n, s.draft().id);
    return next;
}

Library &library()
{
    static Library *made = [] {
        auto *l = new Library;
        ProjectSummary summary;
        run(into(l->projects.create(u"The Salt Road"_s, ProjectType::Novel), &summary));
        OpenProject opened;
        run(into(l->session.open(summary), &opened));
        l->sceneId = *summary.lastDocId;
        l->scenePath = summary.path + u'/' + *opened.structure.find(l->sceneId)->file;
        QRandomGenerator random(20240101);
        QList<BinderNode> nodes;
        for (int i = 1; i < documentCount; ++i) {
            BinderNode n;
            n.id = newId(8);
            n.title = u"Scene %1"_s.arg(i + 1);
            n.file = ProjectTemplate::textPath(n.id, ProjectType::Novel);
            l->session.folder().writeText(*n.file, prose(random, otherWords, 0));
            nodes << n;
        }
        Structure done;
        run(into(l->session.mutateStructure([nodes](const Structure &s) { return withDocuments(s, nodes); },
                                            SnapshotReason::Structure, u"Bench scenes"_s),
                 &done));
        run(l->docs.save(l->sceneId, prose(random, sceneWords, 1)));   // the session's one snapshot
        return l;
    }();
    return *made;
}

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// The floor of a safe save: the same bytes written beside the file, flushed and
// renamed over it, and the folder flushed.
void plainAtomicWrite(const QString &file, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(file);
    const QByteArray temporary = target + ".floor";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() || ::fsync(fd) != 0)
        std::abort();
    ::close(fd);
    if (::rename(temporary.constData(), target.constData()) != 0)
        std::abort();
    const int dir = ::open(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    ::fsync(dir);
    ::close(dir);
}

void SaveScene(benchmark::State &state)
{
    Library &l = library();
    QRandomGenerator random(7);
    const DocumentText versions[] = {prose(random, sceneWords, 0), prose(random, sceneWords, 1)};
    const QString floorFile = l.dir.filePath(u"floor.md"_s);
    double ours = 0, floor = 0;
    int i = 0;
    for (auto _ : state) {
        const DocumentText &version = versions[i % 2];
        ++i;
        QElapsedTimer t;
        t.start();
        run(l.docs.save(l.sceneId, version));
        const double o = seconds(t);

        const QByteArray bytes = text::encodeUtf8(ProjectFolder::encodeText(l.scenePath, version));
        t.restart();
        plainAtomicWrite(floorFile, bytes);
        const double f = seconds(t);
        ours += o;
        floor += f;
        state.SetIterationTime(o);
    }
    state.counters["floor_ms"] = floor * 1000 / double(i);
    state.counters["ratio"] = ours / floor;
    state.counters["words_per_s"] = benchmark::Counter(double(sceneWords) * i / ours);
}
BENCHMARK(SaveScene)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

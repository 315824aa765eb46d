// Makes the small novel project the context and proposal tests read, through
// the data layer's own repositories, into the folder given as the only
// argument (which must not exist). scripts/gen/ai-novel-fixture.sh runs it
// once and commits the result without the per-device folder.

#include "data/appdatabase.h"
#include "data/binderrepository.h"
#include "data/documentrepository.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "format/codexentry.h"
#include "format/mindmapnode.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <exception>

using namespace tolvi;

namespace {

// Reads up to the terminating zero, so it suits literals and not text with embedded zeros.
QString s(const char16_t *text) { return QString::fromUtf16(text); }

// Gives each paragraph an id made of the prefix and its index padded to four digits: with "hm" the
// third text gets "hm0002". The ids are the same on each run, so tests can name them. They are
// unique within one document only; two documents made with the same prefix share ids.
format::DocumentText paragraphs(const QString &prefix, const QStringList &texts)
{
    QList<format::Paragraph> list;
    for (qsizetype i = 0; i < texts.size(); ++i)
        list.append(format::Paragraph(prefix + QString::number(i).rightJustified(4, u'0'), {format::Run(texts[i])}));
    return format::DocumentText(list);
}

// Returns the edit that BinderRepository::update applies to a node. The text and flag are captured
// by value, so the edit does not depend on the caller's temporaries. The flag is written even when
// left out, which sets it to false.
std::function<format::BinderNode(const format::BinderNode &)> synopsis(const QString &text, bool keepOut = false)
{
    return [text, keepOut](const format::BinderNode &n) { return n.withSynopsis(text).withKeepOutOfAi(keepOut); };
}

format::MindMapNode idea(const QString &id, const QString &text, QList<format::MindMapNode> children = {})
{
    format::MindMapNode n;
    n.id = id;
    n.text = text;
    n.children = std::move(children);
    return n;
}

// Lists are made out here: GCC 12 cannot compile braced lists inside a
// coroutine body.
format::DocumentText homecoming()
{
    // The second text is only spaces but still takes id hm0001, so the lantern paragraph is hm0002
    // and the river one hm0005.
    return paragraphs(s(u"hm"), {
        s(u"Rain had fallen for a week, and the Marsh farm was mud to the gate."),
        s(u"   "),
        s(u"Beatrice came up the lane with a lantern, asking for Silas."),
        s(u"Tom said the Mill would not last another flood, annex and all."),
        s(u"Nobody answered him."),
        s(u"The river kept rising."),
    });
}

format::DocumentText oneParagraph(const char16_t *prefix, const char16_t *text)
{
    return paragraphs(s(prefix), {s(text)});
}

QStringList one(const QString &id) { return {id}; }

format::MindMapNode mindMap()
{
    // The ids are written out by hand, so the saved map has the same ones on each run: the root
    // ends in 0, its children in 1 to 3.
    return idea(s(u"m0000000"), s(u"A family fights to keep its mill."),
                {idea(s(u"m0000001"), s(u"The spring flood")), idea(s(u"m0000002"), s(u"Ann's letter")),
                 idea(s(u"m0000003"), s(u"Tom's debt"))});
}

// One codex entry to make. An empty alias or body means that the entry has none; filledIn turns
// those into an empty list and an empty document.
struct Entry
{
    QString kind, name, alias, body;
    bool keepOut;
};

// The entries differ on purpose in what they carry: Beatrice has no body, Silas alone is kept out
// of AI, and the Mill alone has an alias.
QList<Entry> codexEntries()
{
    return {
        {s(u"character"), s(u"Jo Marsh"), {}, s(u"The elder sister, back from the city."), false},
        {s(u"character"), s(u"Tom Marsh"), {}, s(u"Jo's brother. He keeps the mill's accounts."), false},
        {s(u"character"), s(u"Beatrice Vale"), {}, {}, false},
        {s(u"character"), s(u"Silas Crane"), {}, s(u"The miller's clerk."), true},
        {s(u"place"), s(u"The Mill"), s(u"Mill"), s(u"A stone mill on the river."), false},
        {s(u"character"), s(u"Ann"), {}, s(u"A cousin who writes letters."), false},
    };
}

// Returns an edit that starts from the stored entry and replaces its aliases, flag and body, so
// what createCodexEntry set, such as the name, stays as it was.
std::function<format::CodexEntry(const format::CodexEntry &)> filledIn(const Entry &e)
{
    return [e](const format::CodexEntry &entry) {
        format::CodexEntry next = entry;
        next.aliases = e.alias.isEmpty() ? QStringList() : QStringList{e.alias};
        next.keepOutOfAi = e.keepOut;
        // An empty body becomes a document without paragraphs, not one holding a single empty
        // paragraph.
        next.body = e.body.isEmpty() ? format::DocumentText() : paragraphs(s(u"cx"), {e.body});
        return next;
    };
}

// Builds {"notes": {"style": "<note id>"}}, the content that make writes as the "steps" metadata.
json::Object stepsNamingStyle(const QString &noteId)
{
    json::Object notes;
    notes.insert(s(u"style"), noteId);
    json::Object steps;
    steps.insert(s(u"notes"), notes);
    return steps;
}

// Builds the project in a temporary home and moves it to target as the last step, so a failure on
// the way leaves nothing at target. Errors are not rethrown: their text goes into *failure, which
// must outlive the task. target is taken by value, so the coroutine holds its own copy across
// suspensions.
QCoro::Task<void> make(QString target, QString *failure)
{
    try {
        // Declared first and so destroyed last, after the repositories, session and database that
        // work inside it. Its destructor removes whatever was not moved out.
        QTemporaryDir home;
        data::AppDatabase db(home.filePath(s(u"tolvi.sqlite")));
        data::ProjectRepository projects(db, home.filePath(s(u"Projects")));
        data::ProjectSession session(projects);
        data::BinderRepository binder(session);
        data::PlanRepository plan(session, projects);
        data::DocumentRepository documents(db, session, projects);

        auto creating = projects.create(s(u"The Mill Race"), format::ProjectType::Novel);
        const data::ProjectSummary summary = co_await creating;
        auto opening = session.open(summary);
        co_await opening;
        const QString draft = session.current()->structure.draft().id;
        // Taken now, while the draft holds just what the new project came with. Once the chapters
        // exist this id is what tells that document apart when it is trashed.
        const QString first = session.current()->structure.draft().children.value(0).id;

        // A chapter with a synopsis holding the target scene with its own.
        auto chapterOne = binder.createFolderWithScene(draft, s(u"Chapter One"));
        // Both new ids come back together: the folder's first, then that of the scene inside it.
        const auto [chapter, scene] = co_await chapterOne;
        auto e1 = binder.update(chapter, synopsis(s(u"Spring comes late to the valley.")));
        co_await e1;
        auto e2 = binder.rename(scene, s(u"Homecoming"));
        co_await e2;
        auto e3 = binder.update(scene, synopsis(s(u"Tom waits for news at the farm.")));
        co_await e3;
        auto save1 = documents.save(scene, homecoming());
        co_await save1;

        // A chapter kept out of AI, with a scene.
        auto chapterTwo = binder.createFolderWithScene(draft, s(u"Chapter Two"));
        const auto [secret, hidden] = co_await chapterTwo;
        // Only the folder carries the keep-out flag. The scene's own update below leaves its flag
        // false, so a reader that checks the scene alone would not see that it is kept out.
        auto e4 = binder.update(secret, synopsis(s(u"What Silas hid."), true));
        co_await e4;
        auto e5 = binder.rename(hidden, s(u"The Ledger"));
        co_await e5;
        auto e6 = binder.update(hidden, synopsis(s(u"Silas burns the ledger.")));
        co_await e6;
        auto save2 = documents.save(hidden, oneParagraph(u"lg", u"Silas struck a match."));
        co_await save2;

        // The first document the project came with is not needed.
        auto trashing = binder.trash(one(first));
        co_await trashing;
        // Trashing alone would leave the document in the project's trash; emptying it afterwards
        // keeps it out of the fixture.
        auto emptying = binder.emptyTrash();
        co_await emptying;

        // A research folder with a document.
        const QString research = session.current()->structure.research().id;
        auto researchDoc = binder.createDocument(std::nullopt, research, s(u"Mill history"));
        const QString history = co_await researchDoc;
        auto save3 = documents.save(history, oneParagraph(u"rs", u"Built in 1820 of local stone."));
        co_await save3;

        // Plan notes: the style note the steps name, a note merely titled
        // Style, a note flagged as style reference, an ordinary note and an
        // empty one.
        auto n1 = plan.createNote(s(u"Voice"));
        const QString voice = co_await n1;
        // The text holds a line break, so this note spans two lines; the Timeline note below does
        // the same.
        auto t1 = plan.setNoteText(voice, s(u"Close third person, past tense.\nKeep Tom's point of view."));
        co_await t1;
        auto n2 = plan.createNote(s(u" Style "));
        const QString styleTitled = co_await n2;
        auto t2 = plan.setNoteText(styleTitled, s(u"Only a note titled Style."));
        co_await t2;
        auto n3 = plan.createNote(s(u"Tone guide"));
        const QString tone = co_await n3;
        auto t3 = plan.setNoteText(tone, s(u"Dry humour, short sentences."));
        co_await t3;
        // The flag is set by a call of its own, apart from title and text, so this note counts as
        // a style reference without being titled Style.
        auto f3 = plan.setStyleReference(tone, true);
        co_await f3;
        auto n4 = plan.createNote(s(u"Timeline"));
        const QString timeline = co_await n4;
        auto t4 = plan.setNoteText(timeline, s(u"March: the flood.\nApril: the sale."));
        co_await t4;
        auto n5 = plan.createNote(s(u"Empty"));
        // The id is dropped, as no text is going to be set.
        co_await n5;
        // Has to follow the creation of the Voice note, whose id it stores.
        session.folder().writeMetaJson(s(u"steps"), stepsNamingStyle(voice));

        // The mind map: a root and three ideas.
        auto mapping = plan.saveMindMap(mindMap(), s(u"Mind map"));
        co_await mapping;

        // The codex.
        const QList<Entry> entries = codexEntries();
        for (const Entry &e : entries) {
            // Creation takes just kind and name. The other fields need a second step through the
            // id it returns.
            auto creatingEntry = plan.createCodexEntry(e.kind, e.name);
            const QString id = co_await creatingEntry;
            auto editing = plan.updateCodexEntry(id, filledIn(e));
            co_await editing;
        }
        // One codex file a hand edit left without its header.
        session.folder().backend().write(s(u"codex/broken.md"), QByteArrayLiteral("name: Broken\n\nNo front matter here.\n"));

        const QString path = summary.path;
        // The session is closed before the folder is moved away from under it.
        session.close();
        // QDir::rename does not replace an existing target, so a folder already there ends in the
        // error below.
        if (!QDir().rename(path, target))
            throw UserError(s(u"Could not move the project to ") + target);
    } catch (const std::exception &e) {
        *failure = QString::fromUtf8(e.what());
    } catch (...) {
        *failure = s(u"unknown failure");
    }
}

} // namespace

// Exit codes: 2 for a wrong number of arguments, 1 when the project could not be made, 0 on
// success.
int main(int argc, char **argv)
{
    // Must exist before waitFor, which runs an event loop until the task is done.
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <new project folder>\n", argv[0]);
        return 2;
    }
    QString failure;
    // The argument is decoded in the locale's encoding and made absolute. waitFor blocks until the
    // task ends, so the pointer to the local failure stays valid throughout.
    QCoro::waitFor(make(QDir(QString::fromLocal8Bit(argv[1])).absolutePath(), &failure));
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", failure.toUtf8().constData());
        return 1;
    }
    return 0;
}

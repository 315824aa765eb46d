/*
 * Builds a real project on disk through the repositories and hands it out as one shared Book. The
 * first call to book() creates and opens the project, then writes the codex, the scenes, the
 * binder structure, the notes and the mind map, in that order. All prose comes from one seeded
 * generator passed along by reference, so adding, removing or reordering draws changes the text
 * generated after that point. On the way it records the target scene, the plain text and the
 * counts that a benchmark needs. References to the Book are dead once release() has run.
 */
#pragma once

// A generated novel for the AI benchmarks: 150,000 words in 120 scenes under
// 12 chapters (about 2,500 paragraphs), 200 codex entries with aliases, 30
// plan notes of 1,000 words (the first titled "Style") and a mind map of 400
// ideas, in a real project of a real library. Made once per program.

#include "ai/names.h"

#include "data/appdatabase.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "format/ids.h"
#include "format/projecttemplate.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>

#include "benchsupport.h"

namespace tolvi::bench::novel {

using namespace Qt::StringLiterals;
using namespace tolvi::format;

inline constexpr int chapterCount = 12;
inline constexpr int scenesPerChapter = 10;
// 12 chapters × 10 scenes × 1,250 words make the 150,000.
inline constexpr int sceneWords = 1250;
inline constexpr int entryCount = 200;
inline constexpr int noteCount = 30;
inline constexpr int noteWords = 1000;

inline const QStringList vocabulary = {
    u"the"_s,   u"mill"_s,  u"race"_s,  u"ran"_s,    u"cold"_s,  u"under"_s, u"stone"_s, u"and"_s,
    u"she"_s,   u"kept"_s,  u"her"_s,   u"eyes"_s,   u"on"_s,    u"water"_s, u"while"_s, u"rain"_s,
    u"fell"_s,  u"across"_s, u"fields"_s, u"towards"_s, u"town"_s, u"at"_s,   u"dusk"_s,  u"quiet"_s,
};

// Distinct made-up names from syllables ("Kalo", "Miraven", …): two
// syllables by the index (salt 0), or by a shuffle of it, which is a
// bijection on 0..224 (7 is prime to 225).
inline QString nameFor(int i, int salt)
{
    static const char16_t *const syllables[] = {u"ka", u"lo", u"mi", u"ra", u"ven", u"tor", u"sa", u"del", u"ri", u"no",
                                                u"bel", u"an", u"ust", u"ol", u"fen"};
    // Salt only switches the shuffle and the ending; its value is not used. Index 0 gives k = 0
    // and "Kakae" without salt, but k = 3 and "Rakaard" with it. Indexes must stay below 225,
    // since the syllable pairs repeat from there; entryCount keeps to that.
    const int k = salt ? (i * 7 + 3) % 225 : i;
    QString name = QString::fromUtf16(syllables[k % 15]) + QString::fromUtf16(syllables[(k / 15) % 15])
        + (salt ? u"ard"_s : u"e"_s);
    name[0] = name[0].toUpper();
    return name;
}

// Makes `count` picks joined by spaces and closed with a full stop. A pick is a name about once in
// 60, and an alias such as "Old Kakae" counts as one pick though it is two words. With an empty
// list the chance draw is skipped altogether.
inline QString words(QRandomGenerator &random, int count, const QStringList &names)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        if (i)
            text += u' ';
        // Now and then a name, as prose has them.
        if (!names.isEmpty() && random.bounded(60) == 0)
            text += names[random.bounded(int(names.size()))];
        else
            text += vocabulary[random.bounded(int(vocabulary.size()))];
    }
    return text + u'.';
}

// Fills the scene with paragraphs of 40 to 79 picks, the last cut to what remains: at 1,230 done,
// it gets at most 20. That makes at least 16 paragraphs, since 15 × 79 is only 1,185. Ids combine
// scene and paragraph number, such as "s060p010".
inline DocumentText scene(QRandomGenerator &random, int sceneNo, const QStringList &names)
{
    QList<Paragraph> paragraphs;
    int done = 0;
    for (int p = 0; done < sceneWords; ++p) {
        const int n = qMin(sceneWords - done, 40 + int(random.bounded(40)));
        paragraphs.append(Paragraph(u"s%1p%2"_s.arg(sceneNo, 3, 10, QChar(u'0')).arg(p, 3, 10, QChar(u'0')),
                                    {Run(words(random, n, names))}));
        done += n;
    }
    return DocumentText(paragraphs);
}

// Member order matters: each of the first five is built from those above it. Destruction runs in
// reverse, so the session and database are gone before the temporary folder is removed.
struct Book
{
    QTemporaryDir dir;
    data::AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    data::ProjectRepository projects{db, dir.filePath(u"Projects"_s)};
    data::ProjectSession session{projects};
    data::PlanRepository plan{session, projects};
    data::ProjectSummary summary;
    QString targetScene;
    QString targetParagraph;
    QString targetFile;
    QString novelText;
    QList<ai::NamedEntry> entries;
    int paragraphs = 0;
};

// Returned by reference so that book() can fill the pointer and release() can empty it. As a
// static in an inline function, it is one instance for the whole program.
inline std::unique_ptr<Book> &held()
{
    static std::unique_ptr<Book> instance;
    return instance;
}

// Removes the book's folder; main calls it before it returns, while the
// application still stands.
inline void release() { held().reset(); }

inline Book &book()
{
    if (held())
        return *held();
    held() = std::make_unique<Book>();
    Book *b = held().get();
    run(into(b->projects.create(u"The Mill Race"_s, ProjectType::Novel), &b->summary));
    data::OpenProject opened;
    run(into(b->session.open(b->summary), &opened));
    const ProjectFolder &folder = b->session.folder();
    // The fixed seed gives the same prose on every run; ids come from newId and do not draw on it.
    QRandomGenerator random(20261227);

    QStringList names;
    for (int i = 0; i < entryCount; ++i) {
        CodexEntry e;
        e.id = newId(8);
        // Every fourth entry is a place: 50 places and 150 characters.
        e.kind = i % 4 == 3 ? u"place"_s : u"character"_s;
        e.name = nameFor(i, 0) + u' ' + nameFor(i, 5);
        e.aliases = {u"Old "_s + nameFor(i, 0)};
        e.body = DocumentText({Paragraph(u"body"_s, {Run(words(random, 30, {}))})});
        folder.writeCodexEntry(e);
        // Must be complete before the scenes are generated, as their prose picks from it. Only the
        // first name and the alias go in, never the full two-part name.
        names << nameFor(i, 0) << e.aliases.first();
        b->entries.append(ai::NamedEntry{e.id, e.name, e.aliases, false, e.kind == u"character"});
    }

    QList<BinderNode> chapters;
    for (int c = 0; c < chapterCount; ++c) {
        BinderNode chapter;
        chapter.id = newId(8);
        chapter.kind = NodeKind::Folder;
        chapter.title = u"Chapter %1"_s.arg(c + 1);
        chapter.synopsis = u"The river rises and the family argues, part %1."_s.arg(c + 1);
        for (int s = 0; s < scenesPerChapter; ++s) {
            const int sceneNo = c * scenesPerChapter + s + 1;
            BinderNode n;
            n.id = newId(8);
            n.title = u"Scene %1"_s.arg(sceneNo);
            n.synopsis = u"Someone waits at the mill, scene %1."_s.arg(sceneNo);
            n.file = ProjectTemplate::textPath(n.id, ProjectType::Novel);
            const DocumentText text = scene(random, sceneNo, names);
            folder.writeText(*n.file, text);
            b->paragraphs += int(text.paragraphs().size());
            b->novelText += text.plainText() + u'\n';
            // The last scene of the sixth chapter (c = 5, s = 9). Paragraph index 10 exists
            // because a scene has at least 16.
            if (sceneNo == 60) {
                b->targetScene = n.id;
                b->targetParagraph = text.paragraphs()[10].id();
                b->targetFile = *n.file;
            }
            chapter.children.append(n);
        }
        chapters.append(chapter);
    }
    Structure done;
    // All chapters go in as one change. Each insert returns a new structure, so the result has to
    // be carried into the next insert.
    run(into(b->session.mutateStructure(
                 [chapters](const Structure &s) {
                     Structure next = s;
                     for (const BinderNode &c : chapters)
                         next = next.insert(c, s.draft().id);
                     return next;
                 },
                 SnapshotReason::Structure, u"Bench book"_s),
             &done));

    QList<PlanNoteRef> index;
    for (int i = 0; i < noteCount; ++i) {
        PlanNoteRef ref;
        ref.id = newId(8);
        ref.title = i == 0 ? u"Style"_s : u"Note %1"_s.arg(i);
        ref.file = data::PlanRepository::notePath(ref.id);
        folder.writeText(ref.file, DocumentText({Paragraph(u"note"_s, {Run(words(random, noteWords, names))})}));
        index.append(ref);
    }
    // Written last, once every note file it refers to exists.
    folder.writeNotesIndex(index);

    MindMapNode root;
    root.id = newId(8);
    root.text = u"A family fights to keep its mill."_s;
    // 20 branches with 19 leaves each give 20 + 380 = 400 ideas, not counting the root.
    for (int i = 0; i < 20; ++i) {
        MindMapNode branch;
        branch.id = newId(8);
        branch.text = u"Thread %1"_s.arg(i + 1);
        for (int j = 0; j < 19; ++j) {
            MindMapNode leaf;
            leaf.id = newId(8);
            leaf.text = u"Idea %1.%2 about the river"_s.arg(i + 1).arg(j + 1);
            branch.children.append(leaf);
        }
        // append stores a copy, so a branch needs all its leaves before this point.
        root.children.append(branch);
    }
    folder.writeMindMap(root);
    return *b;
}

} // namespace tolvi::bench::novel

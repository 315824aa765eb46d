// Makes the small project the narration tests read, through the project
// folder's own writers, into the folder given as the only argument (which
// must not exist). scripts/gen/narration-fixture.sh runs it and commits the
// result without the per-device folder. Every id is fixed, so running it
// again gives the same files.
//
// The cast: Cleo narrates the project and has no voice; Mara narrates
// Chapter One with a saved voice read by "zonos"; "The Lantern Out" has an
// outside narrator whose saved voice "oldnarr001" was deleted. Ben's voice
// was deleted too; Dan reads with the built-in female voice under "qwen";
// Eve has a saved voice and no engine; Finn shares Mara's voice under
// "ming"; the Harbour is a place.

#include "common/json/json.h"
#include "data/speakerspan.h"
#include "format/localfsbackend.h"
#include "format/projectfolder.h"
#include "voicelib/stores/pronunciationrepository.h"
#include "voicelib/stores/speakerrepository.h"
#include "voicelib/stores/spokenrepository.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <exception>

using namespace Qt::StringLiterals;
using namespace tolvi;
using format::BinderNode;
using format::NodeKind;

namespace {

// A fixed id and plain text. The same object feeds document() for the text file and speakerSpan()
// for the offsets, so a reworded paragraph keeps its spans right as long as the marked part is
// still in it.
struct Para
{
    QString id;
    QString text;
};

format::DocumentText document(const QList<Para> &paras)
{
    QList<format::Paragraph> list;
    for (const Para &p : paras)
        list.append(format::Paragraph(p.id, {format::Run(p.text)}));
    return format::DocumentText(list);
}

BinderNode node(const QString &id, NodeKind kind, const QString &title, QList<BinderNode> children = {})
{
    BinderNode n;
    n.id = id;
    n.kind = kind;
    n.title = title;
    // Only Text nodes get a file, and its path comes from the id: "dock0001" gives
    // "text/dock0001.md". make() spells these paths out again when it writes the texts, so an id
    // changed in one place must change in the other.
    if (kind == NodeKind::Text)
        n.file = u"text/"_s + id + u".md"_s;
    n.children = std::move(children);
    return n;
}

BinderNode scene(const QString &id, const QString &title)
{
    return node(id, NodeKind::Text, title);
}

BinderNode folder(const QString &id, const QString &title, QList<BinderNode> children)
{
    return node(id, NodeKind::Folder, title, std::move(children));
}

// Voice and engine are separate optionals, so an entry can carry both, neither (Cleo) or a voice
// alone (Eve).
format::CodexEntry entry(const QString &id, const QString &kind, const QString &name,
                         std::optional<QString> voice = std::nullopt, std::optional<QString> engine = std::nullopt)
{
    format::CodexEntry e;
    e.id = id;
    e.kind = kind;
    e.name = name;
    e.voice = std::move(voice);
    e.voiceEngine = std::move(engine);
    return e;
}

// The span of the first `part` in `text`.
std::pair<int, int> spanOf(const QString &text, const QString &part)
{
    const int start = int(text.indexOf(part));
    // indexOf gives -1 for a missing part; throwing here stops the run before a span with wrong
    // offsets is written. The end is one past the last character: in dock2 the quoted part starts
    // at 12 and is 12 characters long with its quotation marks, so the result is {12, 24}.
    if (start < 0)
        throw std::runtime_error("a marked part is not in its paragraph");
    return {start, start + int(part.size())};
}

data::SpeakerSpan speakerSpan(const Para &p, const QString &part, const QString &speaker)
{
    const auto [start, end] = spanOf(p.text, part);
    return data::SpeakerSpan{p.id, start, end, speaker};
}

const Para opening1{u"op0001"_s, u"The Lantern Road ran east. It was late."_s};
const Para opening2{u"op0002"_s, u"\u201CWait,\u201D Cleo called, and the cart stopped."_s};
const Para dock1{u"dk0001"_s, u"\u201CHello,\u201D said Ben."_s};
const Para dock2{u"dk0002"_s, u"Finn waved. \u201COver here!\u201D"_s};
// The same text as the scene separator set in make(), so this paragraph is a separator inside The
// Dock. It gets no speaker span.
const Para dock3{u"dk0003"_s, u"* * *"_s};
// No quotation marks here: Eve's span covers plain narration, {0, 11}, and the rest of the
// sentence has no speaker.
const Para dock4{u"dk0004"_s, u"Eve laughed at them both."_s};
const Para deep1{u"dp0001"_s, u"\u201CForty,\u201D Dan said in the hold."_s};

void make(const QString &target)
{
    // Checked before anything is created, so files of an earlier run are not mixed with new ones.
    // A run that throws further down leaves its folder behind, and the next one then stops here
    // until it is removed.
    if (QFileInfo::exists(target))
        throw std::runtime_error("the target folder already exists");
    QDir().mkpath(target);
    const format::ProjectFolder project(std::make_shared<format::LocalFsBackend>(target), u"fixture"_s);

    // The last argument is a constant, not the current time, and the id is set by hand below; both
    // keep the output the same from run to run.
    format::ProjectMeta meta = format::ProjectMeta::create(u"The Lantern Road"_s, format::ProjectType::Novel,
                                                           1798761600000000);
    meta.id = u"lanternroad1"_s;
    meta.author = u"Ada Vale"_s;
    meta.sceneSeparator = u"* * *"_s;
    // "cleo" is a codex id whose entry has neither voice nor engine. The voice and engine in the
    // next two fields are those of the outside narrator, who has no codex entry.
    meta.narratedBy = u"cleo"_s;
    meta.narratorVoice = u"oldnarr001"_s;
    meta.narratorEngine = u"zonos"_s;
    project.writeMeta(meta);

    // Nests narrators that differ from the chapter's: the chapter names Mara, The Dock names a
    // place, and The Hold names "zed", an id no codex entry below has. Empty Part is a folder
    // without a single scene.
    BinderNode chapterOne =
        folder(u"chone001"_s, u"Chapter One"_s,
               {scene(u"dock0001"_s, u"The Dock"_s).withNarratedBy(u"harbour"_s),
                folder(u"parta001"_s, u"Part A"_s, {scene(u"deep0001"_s, u"The Hold"_s).withNarratedBy(u"zed"_s)}),
                folder(u"partb001"_s, u"Empty Part"_s, {})})
            .withNarratedBy(u"mara"_s);
    // Some scenes stand directly under the draft, between the folders, so the order of this list
    // matters. Export is switched off once on a folder whose scene carries no such mark, and once
    // on a scene itself. Blank Chapter has a scene, but its text is one space.
    const BinderNode draft =
        node(u"draft000"_s, NodeKind::DraftRoot, u"Draft"_s,
             {scene(u"open0001"_s, u"Opening"_s), chapterOne,
              folder(u"chout001"_s, u"The Lantern Out"_s, {scene(u"outs0001"_s, u"Night"_s)})
                  .withNarratedBy(u"outside"_s),
              scene(u"loos0001"_s, u"Morning"_s),
              folder(u"chcut001"_s, u"Cut Chapter"_s, {scene(u"cutx0001"_s, u"Cut Scene"_s)})
                  .withIncludeInExport(false),
              scene(u"excl0001"_s, u"Left Out"_s).withIncludeInExport(false),
              folder(u"chbln001"_s, u"Blank Chapter"_s, {scene(u"blnk0001"_s, u"Blank"_s)}),
              scene(u"last0001"_s, u"Evening"_s)});
    const BinderNode front =
        node(u"front000"_s, NodeKind::FrontMatterRoot, u"Front Matter"_s, {scene(u"dedi0001"_s, u"Dedication"_s)});
    const BinderNode back =
        node(u"back0000"_s, NodeKind::BackMatterRoot, u"Back Matter"_s, {scene(u"aftr0001"_s, u"Afterword"_s)});
    const BinderNode research = node(u"resr0000"_s, NodeKind::ResearchRoot, u"Research"_s);
    const BinderNode trash = node(u"trsh0000"_s, NodeKind::TrashRoot, u"Trash"_s);
    project.writeStructure(format::Structure({front, draft, back, research, trash}));

    project.writeText(u"text/open0001.md"_s, document({opening1, opening2}));
    project.writeText(u"text/dock0001.md"_s, document({dock1, dock2, dock3, dock4}));
    project.writeText(u"text/deep0001.md"_s, document({deep1}));
    project.writeText(u"text/outs0001.md"_s, document({{u"ot0001"_s, u"Nobody saw the lantern go out."_s}}));
    project.writeText(u"text/loos0001.md"_s, document({{u"lo0001"_s, u"Morning came."_s}}));
    project.writeText(u"text/cutx0001.md"_s, document({{u"cx0001"_s, u"Cut material."_s}}));
    project.writeText(u"text/excl0001.md"_s, document({{u"ex0001"_s, u"Not for the book."_s}}));
    project.writeText(u"text/blnk0001.md"_s, document({{u"bl0001"_s, u" "_s}}));
    project.writeText(u"text/last0001.md"_s, document({{u"la0001"_s, u"The lantern was lit again."_s}}));
    project.writeText(u"text/dedi0001.md"_s, document({{u"de0001"_s, u"For Jo."_s}}));
    project.writeText(u"text/aftr0001.md"_s, document({{u"af0001"_s, u"Thanks to the Harbour Guild."_s}}));

    project.writeCodexEntry(entry(u"ben"_s, u"character"_s, u"Ben Hale"_s, u"benvoice01"_s, u"voxcpm"_s));
    project.writeCodexEntry(entry(u"cleo"_s, u"character"_s, u"Cleo"_s));
    project.writeCodexEntry(entry(u"dan"_s, u"character"_s, u"Dan"_s, u"builtin:f2"_s, u"qwen"_s));
    project.writeCodexEntry(entry(u"eve"_s, u"character"_s, u"Eve"_s, u"evevoice01"_s));
    project.writeCodexEntry(entry(u"finn"_s, u"character"_s, u"Finn"_s, u"maravoice1"_s, u"ming"_s));
    project.writeCodexEntry(entry(u"mara"_s, u"character"_s, u"Mara"_s, u"maravoice1"_s, u"zonos"_s));
    project.writeCodexEntry(entry(u"harbour"_s, u"place"_s, u"The Harbour"_s));

    QMap<QString, QList<data::SpeakerSpan>> speakers;
    // The map's keys are binder ids, while the spans inside name paragraph ids. Cleo's span is {0,
    // 7}: five characters and two quotation marks.
    speakers.insert(u"open0001"_s, {speakerSpan(opening2, u"\u201CWait,\u201D"_s, u"cleo"_s)});
    speakers.insert(u"dock0001"_s, {speakerSpan(dock1, u"\u201CHello,\u201D"_s, u"ben"_s),
                                    speakerSpan(dock2, u"\u201COver here!\u201D"_s, u"finn"_s),
                                    speakerSpan(dock4, u"Eve laughed"_s, u"eve"_s)});
    speakers.insert(u"deep0001"_s, {speakerSpan(deep1, u"\u201CForty,\u201D"_s, u"dan"_s)});
    // A document that is no longer in the binder.
    speakers.insert(u"gone0001"_s, {data::SpeakerSpan{u"go0001"_s, 0, 4, u"ben"_s}});
    project.writeMetaJson(voicelib::SpeakerRepository::documentName, voicelib::SpeakerRepository::encodeAll(speakers));

    voicelib::SpokenSpan excited;
    excited.para = dock2.id;
    // Goes through spanOf() as Finn's speaker span does, so both cover {12, 24}, quotation marks
    // included, while the replacement text has none.
    std::tie(excited.start, excited.end) = spanOf(dock2.text, u"\u201COver here!\u201D"_s);
    excited.say = u"Over here!"_s;
    excited.emotion = voices::SpeechEmotion::Excited;
    QMap<QString, QList<voicelib::SpokenSpan>> spoken;
    spoken.insert(u"dock0001"_s, {excited});
    project.writeMetaJson(voicelib::SpokenRepository::documentName, voicelib::SpokenRepository::encodeAll(spoken));

    // Built key by key, unlike the two documents above that go through an encodeAll(), so a change
    // to the stored form has to be carried over here by hand.
    json::Object lantern;
    lantern.insert(u"word"_s, u"Lantern"_s);
    lantern.insert(u"say"_s, u"Lanthorn"_s);
    json::Object pronunciations;
    pronunciations.insert(u"entries"_s, json::Array{lantern});
    project.writeMetaJson(voicelib::PronunciationRepository::documentName, pronunciations);

    project.writeNotesIndex({});
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The exit code tells the calling script what happened: 2 for a wrong number of arguments, 1
    // for an exception from make(), 0 for a finished project.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <new project folder>\n", argv[0]);
        return 2;
    }
    try {
        make(QDir(QString::fromLocal8Bit(argv[1])).absolutePath());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

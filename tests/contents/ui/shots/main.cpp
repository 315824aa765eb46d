// Screenshots of the Contents tab and the changeset review in their main
// states, per theme: a fixture novel (chapters, labels, statuses, synopses,
// audio marks, the open document, a trash with items), move mode with the
// move bar, the open new-item dial, and the review with manuscript and codex
// groups and a failure banner.
//   contents_shots <folder>

#include "../contentsworld.h"
#include "gallery.h"

#include "contents/ui/speeddial.h"
#include "fakevoices.h"
#include "shell/ui/planentries.h"
#include "shell/ui/motion.h"
#include "shell/ui/snackbar.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace tolvi;
using tolvi::test::await;
using tolvi::test::settle;
using tolvi::test::waitFor;

namespace {

// Pictures the Contents screen and the changeset review in their main states and writes each as a
// PNG in the given folder, once per theme. main builds a new world per theme, novel fills it with
// chapters, trash and audio progress, and a single window then moves through the states in order,
// with the dial, move mode and pop-ups closed again before the next one. save grabs the window
// alone; the row menu and the inspector are taken from the screen instead. edit builds the text
// changes for the review. A failed write lets the run go on but makes the exit code 1.
bool save(QWidget &window, const QString &folder, const QString &name)
{
    settle(10);
    QTest::qWait(150);
    const QString file = QDir(folder).filePath(name + u".png"_s);
    if (!window.grab().save(file)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

// Finishes at once with no value, as if the picker had been closed without a choice. The co_return
// is what makes this a coroutine, so it can serve where a task is expected.
QCoro::Task<std::optional<QString>> noPick()
{
    co_return std::nullopt;
}

// Ids of what novel() created, so main can address rows and documents without searching by title.
struct Fixture
{
    QStringList chapters;
    // One flat list in reading order across the chapters: indexes 0 to 2 are in the first, 3 to 5
    // in the second, 6 and 7 in the third.
    QStringList scenes;
    QString trashedFolder;
};

// Replaces the draft's starting contents with the fixture and returns its ids. Each repository
// call is awaited before the next, because later steps use the ids and the structure that earlier
// ones produced.
Fixture novel(test::ContentsWorld &w)
{
    Fixture f;
    w.open(u"Winter Road"_s);
    // The ids are collected first and trashed in one call, so the children are not changed while
    // they are being walked. Emptying the trash afterwards keeps these items out of the trash that
    // is pictured.
    QStringList old;
    for (const format::BinderNode &n : w.structure().draft().children)
        old << n.id;
    if (!old.isEmpty()) {
        await(w.binderRepo.trash(old));
        await(w.binderRepo.emptyTrash());
    }
    const QStringList chapterTitles{u"The Pass"_s, u"Snowbound at the Inn of the Seven Winters"_s, u"Thaw"_s};
    const QStringList sceneTitles{u"Arrival"_s, u"The bus driver"_s, u"Chains"_s, u"Supper"_s, u"A letter in Hebrew: שלום"_s,
                                  u"Night 🌙"_s, u"Morning"_s, u"The road opens"_s};
    int s = 0;
    // Each folder comes with a first scene, which is renamed, and the inner loop adds up to two
    // more. With eight titles the chapters get 3, 3 and 2 scenes; the size check ends the last one
    // early. The rename has no such check, so every chapter needs at least one title left.
    for (int c = 0; c < 3; ++c) {
        const auto [folder, first] = await(w.binderRepo.createFolderWithScene(w.draftId(), chapterTitles[c]));
        f.chapters << folder;
        await(w.binderRepo.rename(first, sceneTitles[s++]));
        f.scenes << first;
        for (int k = 0; k < 2 && s < sceneTitles.size(); ++k)
            f.scenes << await(w.binderRepo.createDocument(std::nullopt, folder, sceneTitles[s++]));
    }
    const format::ProjectMeta meta = w.session.current()->meta;
    // value() returns a default object when the list is too short, so a project with fewer labels
    // or statuses does not cause an out-of-range access.
    const QString label0 = meta.labels.value(0).id, label1 = meta.labels.value(1).id;
    const QString status0 = meta.statuses.value(0).id, status1 = meta.statuses.value(1).id;
    // Writes all three fields at once, so a nullopt or an empty synopsis leaves that field blank
    // on the row. The calls below mix these to show rows with and without each mark.
    const auto set = [&](const QString &id, std::optional<QString> label, std::optional<QString> status,
                         const QString &synopsis) {
        await(w.binderRepo.update(id, [=](const format::BinderNode &n) {
            return n.withLabel(label).withStatus(status).withSynopsis(synopsis);
        }));
    };
    set(f.scenes[0], label0, status0, u"Marta arrives as the last bus of the season climbs into the snow."_s);
    set(f.scenes[1], label1, status1, QString());
    set(f.scenes[2], std::nullopt, status0, u"The chains go on at the hairpin; nobody speaks."_s);
    set(f.scenes[3], label0, std::nullopt, QString());
    // A trash with items.
    const auto [old1, inside] = await(w.binderRepo.createFolderWithScene(w.draftId(), u"Cut chapter"_s));
    Q_UNUSED(inside);
    // This document is trashed on its own beside a whole folder, so the trash holds both kinds.
    // Neither is added to the chapters or scenes of the fixture.
    const QString cut = await(w.binderRepo.createDocument(std::nullopt, f.chapters[2], u"Dream sequence"_s));
    await(w.binderRepo.trash({old1, cut}));
    f.trashedFolder = old1;
    w.idle();
    // The event is a toggle, so the state is checked first; sending it for an open chapter would
    // collapse it.
    for (const QString &c : f.chapters)
        if (!w.binder.state().expanded.contains(c))
            w.binder.add(contents::BinderToggleExpanded{c});
    // Sent without a check, so it counts on the trash being collapsed at this point.
    w.binder.add(contents::BinderToggleExpanded{w.structure().trash().id});
    w.idle();
    narration::AudioPrerendererState audio;
    // Four scenes get four different audio states: the first has 12 of 12, the second 3 of 9, the
    // third is the current one and the fourth is queued.
    audio.sceneId = f.scenes[2];
    audio.queued = {f.scenes[3]};
    audio.scenes = {{f.scenes[0], {12, 12}}, {f.scenes[1], {3, 9}}};
    w.prerenderer.put(audio);
    editor::EditorOpenRequested open;
    open.docId = f.scenes[1];
    w.editor.add(open);
    // The document opens asynchronously, so the fixture is handed back only once the editor
    // reports the second scene as its document.
    waitFor([&] { return w.editor.state().docId == f.scenes[1]; });
    return f;
}

// Builds the replacement of one paragraph, with the old words in expected and the new ones as a
// single run. The ids and the path are stored as given and nothing is looked up in the project,
// which lets main describe a document that does not exist.
std::shared_ptr<data::TextEditItem> edit(const QString &id, const QString &doc, const QString &title,
                                         const QString &path, const QString &before, const QString &after,
                                         const QString &reason = {})
{
    auto i = std::make_shared<data::TextEditItem>();
    i->id = id;
    i->title = title;
    i->reason = reason;
    i->docId = doc;
    i->path = path;
    i->para = u"a1a1a1"_s;
    i->expected = before;
    i->newRuns = {format::Run(after)};
    return i;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: contents_shots <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!test::registerShippedFonts()) {
        std::fprintf(stderr, "the shipped fonts are missing; build tolvi_assets\n");
        return 1;
    }
    shell::Motion::setSource([] { return std::optional<bool>(false); });
    bool ok = true;
    for (const auto kind : {shell::TolviThemeKind::Paper, shell::TolviThemeKind::Dark}) {
        const QString theme = kind == shell::TolviThemeKind::Paper ? u"paper"_s : u"dark"_s;
        shell::applyTheme(app, shell::buildTheme(kind));
        auto w = std::make_unique<test::ContentsWorld>();
        // Set before the fixture is built and the window is shown, so the first shot already has
        // it.
        w->settings.setVoice(true);
        const Fixture f = novel(*w);
        w->show({720, 1000});
        w->window.setWindowTitle(u"Contents"_s);
        // save() comes first in the expression so that an earlier failure cannot short-circuit it.
        ok = save(w->window, folder, u"contents-"_s + theme) && ok;

        // The open dial.
        w->screen()->dial()->open();
        ok = save(w->window, folder, u"dial-"_s + theme) && ok;
        w->screen()->dial()->close(false);

        // Move mode with two selected.
        w->binder.add(contents::BinderMoveModeEntered{f.scenes[0]});
        w->binder.add(contents::BinderSelectionToggled{f.scenes[1]});
        w->idle();
        ok = save(w->window, folder, u"move-"_s + theme) && ok;
        w->binder.add(contents::BinderMoveModeExited{});
        w->idle();

        // A row menu opened by a secondary click, in Full AI (the pop-up is a
        // window of its own, so the screen is grabbed).
        w->settings.setAiMode(ai::AiMode::Full);
        w->idle();
        if (QWidget *r = w->find(u"row."_s + f.chapters[0])) {
            QTest::mouseClick(r, Qt::RightButton, {}, QPoint(r->width() / 3, r->height() / 2));
            settle(10);
            QTest::qWait(200);
            // Screen coordinates, including the window's frame. The grab copies whatever the
            // screen shows in that rectangle, so the window has to be uncovered and on the primary
            // screen.
            const QRect area = w->window.frameGeometry();
            const QString file = QDir(folder).filePath(u"rowmenu-"_s + theme + u".png"_s);
            ok = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                     .save(file) && ok;
            std::printf("%s\n", qPrintable(file));
            // An open pop-up takes the mouse input, so it must be gone before the next simulated
            // click.
            if (auto *m = qobject_cast<QMenu *>(QApplication::activePopupWidget()))
                m->close();
            settle();
        }
        // The inspector sheet of a scene, from the row menu's "Info", with its
        // narrated-by row: a voice studio, the codex, and the scene's chapter
        // narrated by Marta.
        doubles::FakeVoiceStudio studio{w->prefs};
        doubles::FakeVoices voices;
        voices.studioPort = &studio;
        plan::NarratorPickerEntry picker{[](QWidget *, QList<format::CodexEntry>, QString, std::optional<QString>) {
            return noPick();
        }};
        w->providers.provide<voicelib::VoicesCubitPort>(voices);
        w->providers.provide(w->plan);
        w->providers.provide(picker);
        const QString marta = await(w->plan.createCodexEntry(u"character"_s, u"Marta"_s));
        // The narrator is set on the chapter and not on the scene, so the scene's sheet shows an
        // inherited one. The node arrives const, hence the changed copy.
        await(w->binderRepo.update(f.chapters[0], [marta](const format::BinderNode &n) {
            format::BinderNode out = n;
            out.narratedBy = marta;
            return out;
        }));
        w->settings.setAiMode(ai::AiMode::Editing);
        w->idle();
        if (QWidget *button = w->find(u"row.menu."_s + f.scenes[0])) {
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            settle(10);
            if (auto *m = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                QAction *info = nullptr;
                for (QAction *a : m->actions())
                    if (a->objectName() == u"row.menu.info."_s + f.scenes[0])
                        info = a;
                // The menu is closed before the action runs, so it does not cover the sheet in the
                // picture. The action was found beforehand and is used before events run again.
                m->close();
                if (info)
                    info->trigger();
            }
            waitFor([&] { return w->find(u"inspector.sheet"_s) != nullptr; });
            QTest::qWait(300);
            const QRect area = w->window.frameGeometry();
            const QString file = QDir(folder).filePath(u"inspector-"_s + theme + u".png"_s);
            ok = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                     .save(file) && ok;
            std::printf("%s\n", qPrintable(file));
            // Scrolled down to the narrated-by row.
            for (QWidget *top : QApplication::topLevelWidgets())
                if (QWidget *row = top->findChild<QWidget *>(u"inspector.narratedBy"_s))
                    for (QWidget *p = row->parentWidget(); p; p = p->parentWidget())
                        if (auto *area = qobject_cast<QScrollArea *>(p)) {
                            // Only the nearest scroll area around the row is moved, keeping a
                            // vertical margin of 120 pixels. Its name hides the rectangle above,
                            // which the next grab uses again, so the window must not move in
                            // between.
                            area->ensureWidgetVisible(row, 0, 120);
                            break;
                        }
            QTest::qWait(200);
            const QString narrator = QDir(folder).filePath(u"inspector-narrator-"_s + theme + u".png"_s);
            ok = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                     .save(narrator) && ok;
            std::printf("%s\n", qPrintable(narrator));
            // The sheet is looked for under each top-level widget, as in the scrolling step, and
            // Escape dismisses it before the review is opened.
            for (QWidget *top : QApplication::topLevelWidgets())
                if (QWidget *sheet = top->findChild<QWidget *>(u"inspector.sheet"_s))
                    QTest::keyClick(sheet, Qt::Key_Escape);
            settle(10);
        }
        w->settings.setAiMode(ai::AiMode::Off);
        w->idle();

        // The review: manuscript and codex groups, then the failure of a gone document.
        data::Changeset c;
        c.id = u"shot"_s;
        c.source = data::ChangesetSource::Ai;
        c.request = u"Tighten the opening chapter and keep Marta's voice"_s;
        // The first edit names a real scene and its actual file. The second uses an id and path
        // that novel() never created, and that is what makes applying fail.
        c.items = {edit(u"i1"_s, f.scenes[0], u"Arrival"_s, *w->structure().find(f.scenes[0])->file,
                        u"The bus climbed slowly up the long white road towards the pass."_s,
                        u"The bus climbed the white road to the pass."_s, u"shorter and plainer"_s),
                   edit(u"i2"_s, u"ffff9999"_s, u"A scene that is gone"_s, u"text/ffff9999.md"_s, u"Old words."_s,
                        u"New words."_s)};
        auto codex = std::make_shared<data::CodexUpdateItem>();
        codex->id = u"k1"_s;
        // The location is set by hand here, while edit() leaves it at its default. The old and new
        // text differ only by the added age, matching the reason given.
        codex->location = data::ChangeLocation::Codex;
        codex->title = u"Marta"_s;
        codex->reason = u"her age was missing"_s;
        codex->entryId = u"cccc0001"_s;
        codex->expected = u"A driver's daughter from the valley."_s;
        codex->text = u"A driver's daughter from the valley, thirty-one."_s;
        c.items.append(codex);
        c.cutOff = true;
        w->router->push(u"/changeset"_s, c);
        waitFor([&] { return w->find(u"changeset.apply"_s); });
        settle();
        ok = save(w->window, folder, u"review-"_s + theme) && ok;
        // Apply is pressed in order to fail, since the second item's document does not exist.
        if (auto *apply = w->find<QPushButton>(u"changeset.apply"_s))
            QTest::mouseClick(apply, Qt::LeftButton);
        // The banner can be present but hidden, so the wait also asks for it to be visible.
        waitFor([&] { auto *e = w->find(u"changeset.error"_s); return e && e->isVisible(); });
        ok = save(w->window, folder, u"review-failed-"_s + theme) && ok;
        shell::SnackBarArea::of(&w->window).hideAll();
    }
    return ok ? 0 : 1;
}

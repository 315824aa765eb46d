/*
 * Puts the Steps screen in a shown window that tests can click in. SetUp opens the project,
 * registers the holders and the AI double as providers of the window, and only then builds the
 * router whose pages use them. Tests prepare notes and a draft, open the screen, find widgets by
 * key, which is their object name, and compare what is shown, what `request` recorded or what is
 * on disk. TearDown closes the editor and the steps holder while the project and the event loop
 * are still there.
 */
#pragma once

// The Steps screen's views offscreen over a real temporary project: the real
// steps holder, settings and editor holders, the AI request double, and a
// router with "/plan" and "/write" branches and the real "/steps" page, in
// the paper theme with the shipped fonts.

#include "../planfixture.h"
#include "fakeaimarks.h"
#include "fakeairequest.h"
#include "gallery.h"

#include "common/providers.h"
#include "data/binderrepository.h"
#include "data/documentrepository.h"
#include "common/preferences/preferencesstore.h"
#include "data/settingsrepository.h"
#include "editor/state/editorbloc.h"
#include "format/ids.h"
#include "format/projecttemplate.h"
#include "plan/stepscubit.h"
#include "plan/stepsrepository.h"
#include "plan/ui/stepsscreen.h"
#include "shell/settingscubit.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/motion.h"
#include "shell/ui/router.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

namespace tolvi::test {

using namespace Qt::StringLiterals;

class StepsUiTest : public PlanProject
{
protected:
    void SetUp() override
    {
        PlanProject::SetUp();
        ASSERT_TRUE(registerShippedFonts());
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        shell::Motion::setSource([] { return std::optional<bool>(false); });
        settings.setAiMode(ai::AiMode::Full);
        providers.provide(steps);
        providers.provide(settings);
        providers.provide(session);
        providers.provide(*editorBloc);
        // Registered under the port's type and not as FakeAiRequest, so code that asks for the
        // port is given the double.
        providers.provide<ai::AiRequestCubitPort>(request);
        providers.attachTo(&window);

        std::vector<shell::Route> branches;
        branches.push_back({u"/plan"_s, [this](const shell::RouteState &) {
                                // Kept so that tests can add widgets to this page or pass it as
                                // the place an action starts from; the layout is there to take
                                // them.
                                planPage = new QWidget;
                                planPage->setObjectName(u"/plan"_s);
                                new QVBoxLayout(planPage);
                                planPage->layout()->setContentsMargins(0, 0, 0, 0);
                                return planPage.data();
                            }});
        branches.push_back({u"/write"_s, [](const shell::RouteState &) {
                                auto *l = new QLabel(u"Write"_s);
                                l->setObjectName(u"/write"_s);
                                return l;
                            }});
        std::vector<shell::Route> pushed;
        pushed.push_back({u"/steps"_s, [](const shell::RouteState &) { return plan::ui::makeStepsPage(); }});
        router = std::make_unique<shell::Router>(
            std::move(branches),
            [](shell::NavigationShell &nav) {
                auto *w = new QWidget;
                auto *layout = new QVBoxLayout(w);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(nav.view());
                return w;
            },
            std::move(pushed), u"/plan"_s);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->view());
        window.resize(820, 1000);
        // find() accepts only visible widgets, and a child is not visible until its window is
        // shown.
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The router must have built its starting branch by now, because tests use planPage
        // without checking it.
        ASSERT_TRUE(planPage);
    }
    void TearDown() override
    {
        shell::SnackBarArea::of(&window).hideAll();
        window.hide();
        await(editorBloc->closeEditor());
        steps.close();
        // The source is shared by the whole process, so it must not outlive the test that set it.
        shell::Motion::setSource(nullptr);
    }

    // Pushes "/steps" and waits for its loaded cards (none without a project).
    plan::ui::StepsScreen *openSteps()
    {
        // The push is not awaited; whether the page is ready is judged below from the screen
        // itself.
        auto pushing = router->push(u"/steps"_s);
        Q_UNUSED(pushing);
        plan::ui::StepsScreen *screen = nullptr;
        // Ready means a visible screen, a loaded holder and one card for each status. Without a
        // project both counts are 0, so the wait still ends. After three seconds it gives up,
        // records a failure and may return null.
        const bool ready = QTest::qWaitFor(
            [&] {
                screen = find<plan::ui::StepsScreen>(u"steps.screen"_s);
                return screen && steps.state().loaded && screen->cards().size() == steps.state().statuses.size();
            },
            3000);
        EXPECT_TRUE(ready) << "the Steps screen did not load";
        settle();
        return screen;
    }

    struct Doc
    {
        QString title;
        QString synopsis;
        QByteArray text; // the file's bytes; empty: no text
    };
    // Replaces the draft with one chapter of `scenes`; gives their ids.
    QStringList setDraft(const QList<Doc> &scenes)
    {
        QStringList ids;
        format::BinderNode chapter;
        chapter.id = format::newId(8);
        chapter.kind = format::NodeKind::Folder;
        chapter.title = u"Chapter 1"_s;
        chapter.synopsis = u"The arrival."_s;
        for (const Doc &d : scenes) {
            format::BinderNode n;
            n.id = format::newId(8);
            n.kind = format::NodeKind::Text;
            n.title = d.title;
            n.synopsis = d.synopsis;
            n.file = format::ProjectTemplate::textPath(n.id, format::ProjectType::Novel);
            // Written before the structure names the scene, so the draft does not list a file that
            // is not there yet. Empty text still makes a file, of no bytes.
            writeRaw(*n.file, d.text);
            chapter.children << n;
            ids << n.id;
        }
        // Set even when `scenes` is empty, though the chapter is then not in the draft.
        folderId = chapter.id;
        await(session.mutateStructure(
            [&](const format::Structure &s) {
                // Only the draft root gets new children; the other roots are passed on as they
                // are. The lambda may refer to locals because the mutation is awaited before they
                // go.
                QList<format::BinderNode> roots;
                for (const format::BinderNode &root : s.roots())
                    roots << (root.kind == format::NodeKind::DraftRoot
                                  ? root.withChildren(scenes.isEmpty() ? QList<format::BinderNode>{} : QList{chapter})
                                  : root);
                return format::Structure(roots);
            },
            format::SnapshotReason::Structure, u"Test draft"_s));
        return ids;
    }
    // Goes through the repositories, unlike writeRaw. Calling it again for the Synopsis after a
    // run is how tests make that run out of date.
    QString writeNote(plan::StepNote which, const QString &text)
    {
        const QString id = await(stepsStore.ensureNote(which));
        await(plan.setNoteText(id, text));
        return id;
    }
    // The Style note's file as it is on disk, without its paragraph ids and
    // the closing line feed ("" without a note).
    QString styleNoteOnDisk()
    {
        const auto note = await(stepsStore.note(plan::StepNote::Style));
        if (!note)
            return {};
        QString text = QString::fromUtf8(readRaw(data::PlanRepository::notePath(note->id)));
        // "Tense: past tense. <!-- p:a1 -->" becomes "Tense: past tense.", since the pattern also
        // takes one space before the id.
        text.remove(QRegularExpression(u" ?<!-- p:[0-9a-zA-Z]+ -->"_s));
        return text.trimmed();
    }

    // The visible widget with that key, else none (a closed sheet lingers
    // until its deferred deletion).
    template<typename T = QWidget>
    T *find(const QString &key) const
    {
        // T narrows the search: a widget with the right key but another type is passed over, and
        // the result is null.
        for (T *w : window.findChildren<T *>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    QPushButton *button(const QString &key) const { return find<QPushButton>(key); }
    QString textOf(const QString &key) const
    {
        if (auto *l = find<QLabel>(key))
            return l->text();
        if (auto *b = find<QAbstractButton>(key))
            return b->text();
        // A marker instead of an empty string, so a table of expected texts can tell a widget that
        // is not shown from one without text.
        return u"(hidden)"_s;
    }
    // A missing widget fails the test but returns only from this helper. The short wait lets
    // queued events run; results that need the disk should be waited for with QTRY_ checks.
    void click(const QString &key)
    {
        QWidget *w = find(key);
        ASSERT_TRUE(w) << key.toStdString();
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle();
    }
    QString snack() const
    {
        // of() wants a mutable widget and this method is const; the window is only read here.
        shell::SnackBar *bar = shell::SnackBarArea::of(const_cast<QWidget *>(static_cast<const QWidget *>(&window))).current();
        return bar ? bar->text() : QString();
    }
    static void settle(int ms = 20) { QTest::qWait(ms); }

    plan::StepsRepository stepsStore{session, plan, clock};
    plan::StepsCubit steps{stepsStore, plan, session};
    QString prefsFolder = dir.filePath(u"support"_s);
    // The initialiser matters more than the value: members are initialised in order of
    // declaration, so the folder exists before `store` is given a path in it.
    bool madePrefs = QDir().mkpath(prefsFolder);
    data::PreferencesStore store{prefsFolder + u"/preferences.json"_s};
    data::SettingsRepository settingsRepo{store, false};
    shell::SettingsCubit settings{settingsRepo};
    data::DocumentRepository documents{db, session, projects, clock};
    data::BinderRepository binder{session};
    doubles::FakeAiMarks aiMarks;
    std::unique_ptr<editor::EditorBloc> editorBloc =
        std::make_unique<editor::EditorBloc>(aiMarks, binder, documents, plan, session, projects, clock);
    doubles::FakeAiRequest request;
    Providers providers;
    // Declared after the holders and the providers, so the window and its child widgets are
    // destroyed before what they show. The router below goes before the window.
    QWidget window;
    std::unique_ptr<shell::Router> router;
    // Becomes null by itself if the page is deleted.
    QPointer<QWidget> planPage;
    // The chapter's id from the latest setDraft, for tests that need a node without a file of its
    // own.
    QString folderId;
};

} // namespace tolvi::test

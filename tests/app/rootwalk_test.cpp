// The real root as a writer reaches it, on a fresh home with a novel of two
// scenes: every location of the route table opens a screen of this build
// (but the screens still to come, listed below), find and replace is
// reviewed and applied to the files on disk, and a theme switch restyles
// the screens that are open at once.

#include "ai/airequestcubit.h"
#include "ai/apikeyscubit.h"
#include "ai/ui/aireviewsection.h"
#include "ai/ui/airequestsheet.h"
#include "ai/values/aicommand.h"
#include "app/application.h"
#include "app/approot.h"
#include "app/appservices.h"
#include "common/providers.h"
#include "contents/ui/changesetscreen.h"
#include "data/binderrepository.h"
#include "data/changeset.h"
#include "data/projectsession.h"
#include "editor/editorops.h"
#include "editor/kit/ui/editorview.h"
#include "editor/state/editorbloc.h"
#include "editor/ui/writeeditor.h"
#include "editor/ui/writescreen.h"
#include "format/ids.h"
#include "shell/appshellcubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/router.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/tolvitheme.h"
#include "voicelib/speakervoices.h"
#include "voicelib/voicescubit.h"
#include "voicelib/voicesubjects.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "narration/showperformances.h"

#include <gtest/gtest.h>

#include "testsupport.h"

using namespace tolvi;
using namespace Qt::StringLiterals;
using tolvi::test::waitUntil;

namespace {

// The locations whose screens are still to be built: each shows the
// placeholder until its screen lands, which then removes its line here.
const QStringList stillToCome = {};

// What a screen says when the build lacks it or what it needs.
bool saysUnavailable(const QString &text)
{
    return text.contains(u"not available"_s, Qt::CaseInsensitive)
           || text.contains(u"not part of this build"_s, Qt::CaseInsensitive);
}

// The shown sentences under `root` that say something is missing, and the
// keys of shown placeholders.
QStringList unavailableNotes(QWidget *root)
{
    QStringList notes;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (!w->isVisible())
            continue;
        QString text;
        if (auto *label = qobject_cast<QLabel *>(w))
            text = label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            text = button->text();
        // An engine's status line says when that engine cannot run on this
        // computer; its screen is there all the same.
        if (saysUnavailable(text) && !w->objectName().startsWith(u"engine."_s))
            notes << w->objectName() + u": "_s + text;
        else if (w->objectName() == u"placeholder" || w->objectName().endsWith(u".unavailable"))
            notes << w->objectName();
    }
    return notes;
}

// A page made once the router placed it shows widgets of its own.
bool built(QWidget *page)
{
    if (!page)
        return false;
    for (QWidget *w : page->findChildren<QWidget *>())
        if (w->isVisible() && (qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w)))
            return true;
    return false;
}

class RootWalk : public ::testing::Test
{
protected:
    // Voices need the speaker-voice assigner and a voice studio, which this
    // machine's audio output decides.
    bool hasVoices() const
    {
        const auto *voices = root->providers().find<voicelib::VoicesCubit>();
        return root->providers().has<voicelib::SpeakerVoices>() && voices && voices->studio();
    }
    void SetUp() override
    {
        m_old = qgetenv("TOLVI_HOME");
        qputenv("TOLVI_HOME", home.path().toUtf8());
        QDir().mkpath(home.filePath(u"support"_s));
        QFile prefs(home.filePath(u"support/preferences.json"_s));
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        prefs.write(preferences());
        prefs.close();
        application = std::make_unique<app::Application>();
        ASSERT_EQ(QCoro::waitFor(application->main()), 0);
        root = application->root();
        application->window()->resize(1100, 760);

        // A novel of two scenes, the first open on Write with its text typed.
        const data::ProjectSummary made =
            QCoro::waitFor(root->shellCubit().createProject(u"Winter Road"_s, format::ProjectType::Novel));
        ASSERT_TRUE(made.lastDocId);
        first = *made.lastDocId;
        ASSERT_TRUE(waitUntil([&] { return editorReady(); }, 20000));
        auto &binder = root->providers().get<data::BinderRepository>();
        second = QCoro::waitFor(binder.createDocument(first, std::nullopt, u"Dawn"_s));
        const auto &open = application->services()->session->current();
        ASSERT_TRUE(open);
        const format::DocumentText text({format::Paragraph(format::newParagraphId(), {format::Run(u"More salt at dawn."_s)})});
        application->services()->session->folder().writeText(*open->structure.find(second)->file, text);
        const auto &ops = root->editor().state().ops;
        ops->placeCaret(editor::kit::DocumentPosition::text(ops->document().nodeAt(0).id, 0));
        ops->insertText(u"The salt road ran north."_s);
    }
    virtual QByteArray preferences() const { return "{\"onboardingDone\": true}"; }

    void TearDown() override
    {
        application.reset();
        qputenv("TOLVI_HOME", m_old);
    }

    editor::WriteScreen *writeScreen() const
    {
        for (auto *s : application->window()->findChildren<editor::WriteScreen *>())
            if (s->isVisible())
                return s;
        return nullptr;
    }
    bool editorReady() const
    {
        editor::WriteScreen *s = writeScreen();
        return s && s->editorView() && s->editorView()->isReady()
               && root->editor().state().status == editor::EditorStatus::Ready && root->editor().state().ops;
    }
    QString fileText(const QString &id) const
    {
        const auto &open = application->services()->session->current();
        QFile f(open->summary.path + u'/' + *open->structure.find(id)->file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    template<typename T = QWidget>
    T *shown(const QString &key) const
    {
        for (T *w : application->window()->findChildren<T *>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    }

    QTemporaryDir home;
    std::unique_ptr<app::Application> application;
    app::AppRoot *root = nullptr;
    QString first, second;

private:
    QByteArray m_old;
};

// The extra each route that needs one is pushed with, as its callers do.
std::any extraFor(const QString &path)
{
    if (path == u"/settings/ai-commands/edit")
        return ai::AiCommand{};
    if (path == u"/voice")
        return voicelib::VoiceSubject(voicelib::NarratorVoice{});
    if (path == u"/changeset") {
        data::Changeset changeset;
        changeset.id = u"walk000001"_s;
        changeset.source = data::ChangesetSource::FindReplace;
        changeset.request = u"Nothing to change"_s;
        return changeset;
    }
    return {};
}

TEST_F(RootWalk, EveryRouteOpensAScreenOfThisBuild)
{
    shell::Router &router = root->router();
    const QStringList paths = router.routePaths();
    ASSERT_EQ(paths.size(), 4 + 19);
    for (const QString &place : stillToCome)
        EXPECT_TRUE(paths.contains(place)) << place.toStdString() << " is no route";
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString &path = paths[i];
        SCOPED_TRACE(path.toStdString());
        const bool branch = i < 4;
        std::optional<QCoro::Task<std::any>> pushed;
        if (branch)
            router.go(path);
        else
            pushed.emplace(router.push(path, extraFor(path)));
        ASSERT_EQ(router.path(), path);
        QWidget *page = branch ? application->window() : router.topPage();
        ASSERT_TRUE(waitUntil([&] { return built(page); }, 10000)) << "nothing shows";
        const QStringList notes = unavailableNotes(page);
        if (path == u"/voice" && !hasVoices())
            EXPECT_EQ(notes, QStringList{u"voice.unavailable"_s}) << "without a voice studio the screen says so";
        else if (stillToCome.contains(path))
            EXPECT_FALSE(notes.isEmpty()) << "its screen is here: remove its line from stillToCome";
        else
            EXPECT_TRUE(notes.isEmpty()) << notes.join(u"; "_s).toStdString();
        if (!branch)
            router.pop();
    }
}

TEST_F(RootWalk, NarrationViewsFillTheSlotsOfWriteAndContents)
{
    // No reading yet, so the read-aloud bar takes no room, but it is there.
    ASSERT_TRUE(waitUntil([&] { return writeScreen() != nullptr; }));
    EXPECT_NE(writeScreen()->findChild<QWidget *>(u"readAloud.bar"_s), nullptr);
    root->router().go(u"/contents"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"contents.progress"_s) == nullptr && !application->window()->findChildren<QWidget *>(u"contents.audio"_s).isEmpty(); }, 10000));
    EXPECT_GE(application->window()->findChildren<QWidget *>(u"readAloud.bar"_s).size(), 2);
    // The paragraph menu's audition has its dialog.
    const auto *performances = root->providers().find<narration::ShowPerformances>();
    ASSERT_NE(performances, nullptr);
    EXPECT_TRUE(bool(performances->show));
}

TEST_F(RootWalk, FindAndReplaceIsReviewedAndAppliedToTheFiles)
{
    shell::Router &router = root->router();
    auto finding = router.push(u"/find"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"find.screen"_s) != nullptr; }));
    QLineEdit *query = shown<shell::SafeTextField>(u"find.query"_s)->lineEdit();
    QLineEdit *replacement = shown<shell::SafeTextField>(u"find.replacement"_s)->lineEdit();
    QTest::keyClicks(query, u"salt"_s);
    QTest::keyClicks(replacement, u"pepper"_s);
    QTest::keyClick(query, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shown(u"find.review"_s) != nullptr; }, 10000)) << "no matches shown";
    QTest::mouseClick(shown<QPushButton>(u"find.review"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown(u"changeset.screen"_s) != nullptr; }))
        << unavailableNotes(router.topPage()).join(u"; "_s).toStdString();
    auto *apply = shown<QPushButton>(u"changeset.apply"_s);
    ASSERT_TRUE(apply);
    EXPECT_EQ(apply->text(), u"Apply 2 changes"_s);
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] {
        return fileText(first).contains(u"The pepper road ran north."_s)
               && fileText(second).contains(u"More pepper at dawn."_s);
    }, 20000)) << fileText(first).toStdString() << "\n" << fileText(second).toStdString();
    // The open scene shows the change too.
    EXPECT_TRUE(waitUntil([&] {
        const auto &ops = root->editor().state().ops;
        return ops && ops->document().nodeAt(0).text.text().contains(u"pepper"_s);
    }));
}

// A widget by its key, or its class inside the nearest keyed ancestor.
QString describe(QWidget *w)
{
    if (!w->objectName().isEmpty())
        return w->objectName();
    QWidget *keyed = w->parentWidget();
    while (keyed && keyed->objectName().isEmpty())
        keyed = keyed->parentWidget();
    QString what = QString::fromLatin1(w->metaObject()->className());
    if (auto *label = qobject_cast<QLabel *>(w))
        what += u" \""_s + label->text().left(30) + u'"';
    return what + u" in "_s + (keyed ? keyed->objectName() : u"the window"_s);
}

// The colours a widget set on itself from a theme that is no longer in force:
// every palette role it holds of its own that is a colour of `before` and of
// no theme colour of `after`.
QStringList staleColours(QWidget *root, shell::TolviThemeKind before, shell::TolviThemeKind after)
{
    const auto colours = [](shell::TolviThemeKind kind) {
        const shell::TolviColors &c = shell::TolviColors::of(kind);
        QSet<QRgb> set;
        for (quint32 argb : {c.background, c.surface, c.ink, c.muted, c.line, c.accent, c.primary, c.success, c.warning,
                             c.inverse, c.onInverse})
            set.insert(QColor::fromRgba(argb).rgb());
        return set;
    };
    const QSet<QRgb> old = colours(before);
    const QSet<QRgb> now = colours(after);
    QStringList stale;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (!w->testAttribute(Qt::WA_SetPalette))
            continue;
        const QPalette &p = w->palette();
        bool found = false;
        for (int group = 0; group < 3 && !found; ++group)
            for (int role = 0; role < QPalette::NColorRoles && !found; ++role) {
                // The palette's own colours: one bit per role and group.
                if (!(p.resolveMask() & (QPalette::ResolveMask(1) << (role + QPalette::NColorRoles * group))))
                    continue;
                const QRgb rgb = p.color(QPalette::ColorGroup(group), QPalette::ColorRole(role)).rgb();
                if (old.contains(rgb) && !now.contains(rgb)) {
                    found = true;
                    stale << describe(w) + u" role "_s + QString::number(role);
                }
            }
    }
    return stale;
}

TEST_F(RootWalk, AThemeSwitchRestylesTheOpenScreensAtOnce)
{
    shell::Router &router = root->router();
    // Each tab made once, so all four are kept under the switch.
    for (const char *tab : {"/manage", "/plan", "/contents", "/write"}) {
        router.go(QString::fromLatin1(tab));
        ASSERT_TRUE(waitUntil([&] { return built(application->window()); }));
    }
    ASSERT_TRUE(waitUntil([&] { return editorReady(); }));
    auto &settings = root->providers().get<shell::SettingsCubit>();
    const shell::TolviThemeKind before = settings.state().theme;
    ASSERT_FALSE(shell::isDark(before));
    // The header is made again when the scene stops being empty: the one
    // after the typing is the one the switch finds.
    ASSERT_TRUE(waitUntil([&] { return root->editor().state().wordCount > 0; }));
    QPointer<QAbstractButton> history;
    ASSERT_TRUE(waitUntil([&] { return (history = shown<QAbstractButton>(u"write.history"_s)) != nullptr; }));
    EXPECT_EQ(history->palette().color(QPalette::Active, QPalette::ButtonText).rgb(),
              QColor::fromRgba(shell::TolviColors::of(before).ink).rgb());

    // Switched where the writer switches it, on the settings screen over Write.
    auto onSettings = router.push(u"/settings"_s);
    ASSERT_TRUE(waitUntil([&] { return built(router.topPage()); }));
    settings.setTheme(shell::TolviThemeKind::Dark);
    ASSERT_TRUE(waitUntil([&] { return shell::TolviThemeX::kind() == shell::TolviThemeKind::Dark; }));
    QStringList stale = staleColours(application->window(), before, shell::TolviThemeKind::Dark);
    EXPECT_TRUE(stale.isEmpty()) << "on the settings screen: " << stale.join(u", "_s).toStdString();
    router.pop();
    const shell::TolviColors &dark = shell::TolviColors::of(shell::TolviThemeKind::Dark);
    // The header's icons in the new ink, the text in the new colours.
    ASSERT_TRUE(history) << "the header was made again, so it shows nothing of the switch";
    EXPECT_EQ(history->palette().color(QPalette::Active, QPalette::ButtonText).rgb(), QColor::fromRgba(dark.ink).rgb());
    editor::EditorView *view = writeScreen()->editorView()->view();
    EXPECT_EQ(view->palette().color(QPalette::Active, QPalette::Base).rgb(), QColor::fromRgba(dark.background).rgb());
    stale = staleColours(application->window(), before, shell::TolviThemeKind::Dark);
    EXPECT_TRUE(stale.isEmpty()) << "back on Write: " << stale.join(u", "_s).toStdString();
}

// An AI changeset's review carries the assistant's section, over the root's
// own request holder and the relay's reporter.
TEST_F(RootWalk, AnAiChangesetIsReviewedWithTheAssistantsSection)
{
    EXPECT_NE(root->providers().find<ai::AiRequestCubit>(), nullptr);
    ASSERT_NE(root->providers().find<contents::ui::AiReviewSectionFactory>(), nullptr);
    data::Changeset changeset;
    changeset.id = u"walkai0001"_s;
    changeset.source = data::ChangesetSource::Ai;
    changeset.request = u"Open with the salt"_s;
    changeset.scope = u"this scene"_s;
    auto item = std::make_shared<data::InsertParagraphsItem>();
    item->id = u"walkai0001-1"_s;
    item->docId = first;
    item->path = *application->services()->session->current()->structure.find(first)->file;
    item->paragraphs = {u"Salt first."_s};
    changeset.items.append(item);
    shell::Router &router = root->router();
    auto reviewing = router.push(u"/changeset"_s, changeset);
    ASSERT_TRUE(waitUntil([&] { return shown(u"changeset.ai"_s) != nullptr; }, 10000))
        << unavailableNotes(router.topPage()).join(u"; "_s).toStdString();
    EXPECT_EQ(shown<QLabel>(u"changeset.aiScope"_s)->text(), u"\u2728 this scene"_s);
    EXPECT_EQ(shown(u"changeset.attempt.0"_s), nullptr) << "one changeset, no chips";
    QTest::mouseClick(shown<QAbstractButton>(u"changeset.report"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown(u"ai.report"_s) != nullptr; }));
    QTest::mouseClick(shown<QPushButton>(u"ai.report.cancel"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown(u"ai.report"_s) == nullptr; }));
    router.pop();
}

// The request sheet lies over the window, not in a page: the root takes it
// away while the holders it reads are still there, before the window goes.
TEST_F(RootWalk, TheRootTakesTheAiSheetWithItBeforeItsHolders)
{
    auto &settings = root->providers().get<shell::SettingsCubit>();
    settings.setAiMode(ai::AiMode::Editing);
    auto &requests = root->providers().get<ai::AiRequestCubit>();
    ai::AiStart start;
    start.text = u"Tighten this"_s;
    requests.start(start);
    ASSERT_TRUE(waitUntil([&] {
        const QList<ai::AiRequestSheet *> sheets = application->window()->findChildren<ai::AiRequestSheet *>();
        return sheets.size() == 1 && sheets.front()->isVisible();
    }));
    // Listening, the sheet stops the dictation it started as it goes.
    if (auto *mic = shown<QAbstractButton>(u"ai.mic"_s))
        QTest::mouseClick(mic, Qt::LeftButton);
    QPointer<QWidget> window = application->window();
    delete root;
    root = nullptr;
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->findChildren<ai::AiRequestSheet *>().isEmpty());
    EXPECT_TRUE(window->findChildren<shell::TolviDialog *>().isEmpty());
    QTest::qWait(20);
}

// Without a key of the writer's own a request goes to the relay, whose
// default address never resolves: the sheet says so, nothing pretends to
// answer. Switching the AI off while a request is composed closes its sheet.
TEST_F(RootWalk, WithoutAReachableServiceTheSheetSaysSoAndAiOffClosesIt)
{
    auto &settings = root->providers().get<shell::SettingsCubit>();
    settings.setAiMode(ai::AiMode::Full);
    auto &requests = root->providers().get<ai::AiRequestCubit>();
    const auto sheet = [&]() -> ai::AiRequestSheet * {
        for (ai::AiRequestSheet *s : application->window()->findChildren<ai::AiRequestSheet *>())
            if (s->isVisible())
                return s;
        return nullptr;
    };
    ai::AiStart start;
    start.text = u"tighten this"_s;
    requests.start(start);
    ASSERT_TRUE(waitUntil([&] {
        auto *send = shown<QPushButton>(u"ai.send"_s);
        return sheet() && send && send->isEnabled();
    }, 20000));
    QTest::mouseClick(shown<QPushButton>(u"ai.send"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return requests.state().phase == ai::AiPhase::Failed; }, 90000))
        << ai::name(requests.state().phase).toString().toStdString();
    EXPECT_EQ(requests.state().error, u"Could not reach the AI service. Check your connection."_s);
    EXPECT_TRUE(requests.state().attempts.isEmpty());
    ASSERT_TRUE(waitUntil([&] {
        auto *error = shown(u"ai.error"_s);
        return sheet() && error && error->findChild<QLabel *>()->text() == u"Could not reach the AI service. Check your connection."_s;
    }));

    requests.start(start);
    ASSERT_TRUE(waitUntil([&] { return requests.state().phase == ai::AiPhase::Composing && sheet(); }));
    settings.setAiMode(ai::AiMode::Off);
    EXPECT_EQ(requests.state().phase, ai::AiPhase::Idle);
    EXPECT_TRUE(waitUntil([&] { return sheet() == nullptr; }));
}

// A changeset of thousands of items opens with its AI section at once: the
// cards are made as they scroll.
TEST_F(RootWalk, AHugeAiChangesetOpensWithItsSectionAtOnce)
{
    data::Changeset changeset;
    changeset.id = u"walkai0002"_s;
    changeset.source = data::ChangesetSource::Ai;
    changeset.request = u"Add a line everywhere"_s;
    changeset.scope = u"the whole book"_s;
    const QString path = *application->services()->session->current()->structure.find(first)->file;
    for (int i = 0; i < 5000; ++i) {
        auto item = std::make_shared<data::InsertParagraphsItem>();
        item->id = u"walkai0002-%1"_s.arg(i);
        item->docId = first;
        item->path = path;
        item->paragraphs = {u"Line %1."_s.arg(i)};
        changeset.items.append(item);
    }
    auto reviewing = root->router().push(u"/changeset"_s, changeset);
    ASSERT_TRUE(waitUntil([&] { return shown(u"changeset.ai"_s) != nullptr; }, 20000));
    EXPECT_EQ(shown<QLabel>(u"changeset.aiScope"_s)->text(), u"\u2728 the whole book"_s);
    const QList<contents::ui::ChangesetView *> views = application->window()->findChildren<contents::ui::ChangesetView *>();
    ASSERT_EQ(views.size(), 1);
    EXPECT_LT(views.front()->cardsMade(), 5000);
    root->router().pop();
}

// A relay that takes a report's connection and never answers.
class RootWalkSilentRelay : public RootWalk
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(relay.listen(QHostAddress::LocalHost));
        QObject::connect(&relay, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = relay.nextPendingConnection())
                held.append(socket);
        });
        RootWalk::SetUp();
    }
    QByteArray preferences() const override
    {
        return "{\"onboardingDone\": true, \"relayBase\": \"http://127.0.0.1:" + QByteArray::number(relay.serverPort())
               + "\"}";
    }

    QTcpServer relay;
    QList<QTcpSocket *> held;
};

// The quit waits for the writer's work, not for a report on its way.
TEST_F(RootWalkSilentRelay, AReportTheRelayNeverAnswersDoesNotHoldUpTheQuit)
{
    data::Changeset changeset;
    changeset.id = u"walkai0003"_s;
    changeset.source = data::ChangesetSource::Ai;
    changeset.request = u"Open with the salt"_s;
    changeset.scope = u"this scene"_s;
    auto reviewing = root->router().push(u"/changeset"_s, changeset);
    ASSERT_TRUE(waitUntil([&] { return shown(u"changeset.report"_s) != nullptr; }, 10000));
    QTest::mouseClick(shown<QAbstractButton>(u"changeset.report"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown(u"ai.report.send"_s) != nullptr; }));
    QTest::mouseClick(shown<QPushButton>(u"ai.report.send"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !held.isEmpty(); })) << "the report reached the relay";
    EXPECT_TRUE(shown<ai::AiReportDialog>(u"ai.report"_s)->isSending());
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(root->quit());
    EXPECT_TRUE(root->hasQuit());
    EXPECT_LT(timer.elapsed(), 30000) << "well before the report's own 30 s limit";
}

// Closing while a request waits on the AI ends it through the quit path:
// the quit does not wait for the reply, and nothing is written. (A scene
// write needs an own-key model; through the relay a paragraph request runs.)
TEST_F(RootWalkSilentRelay, AQuitDuringARunningRequestCancelsItAndWritesNothing)
{
    QCoro::waitFor(root->editor().flushNow());
    const QString before = fileText(first);
    root->providers().get<shell::SettingsCubit>().setAiMode(ai::AiMode::Full);
    auto &requests = root->providers().get<ai::AiRequestCubit>();
    ai::AiStart start;
    start.text = u"tighten this"_s;
    start.send = true;
    requests.start(start);
    ASSERT_TRUE(waitUntil([&] { return requests.state().phase == ai::AiPhase::Running && !held.isEmpty(); }, 20000))
        << ai::name(requests.state().phase).toString().toStdString() << " "
        << requests.state().error.value_or(u""_s).toStdString() << " held " << held.size();
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(root->quit());
    EXPECT_TRUE(root->hasQuit());
    EXPECT_LT(timer.elapsed(), 60000) << "well before the relay's 180 s limit";
    QTest::qWait(50);
    EXPECT_NE(requests.state().phase, ai::AiPhase::Proposal);
    EXPECT_EQ(fileText(first), before);
    EXPECT_TRUE(waitUntil([&] { return held.front()->state() != QAbstractSocket::ConnectedState; }))
        << "the request was dropped, not left waiting";
}

// Accounts of the writer's own on a machine whose keyring cannot be reached.
class RootWalkNoKeyring : public RootWalk
{
protected:
    void SetUp() override
    {
        m_bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath(u"no-bus"_s).toUtf8());
        RootWalk::SetUp();
    }
    void TearDown() override
    {
        RootWalk::TearDown();
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus);
    }
    QByteArray preferences() const override
    {
        return R"({"onboardingDone": true, "ai.providers": "{\"anthropic\":{\"models\":[]},\"openai\":{\"models\":[]}}"})";
    }

private:
    QByteArray m_bus;
};

// The keys cannot be read, so every account counts as missing its key, and
// the application runs on.
TEST_F(RootWalkNoKeyring, AnUnreachableKeyringMarksEveryOwnKeyAccountMissing)
{
    auto &keys = root->providers().get<ai::ApiKeysCubit>();
    ASSERT_TRUE(waitUntil([&] { return keys.state().accounts.size() == 2; }, 30000));
    for (const ai::ProviderAccount &account : keys.state().accounts)
        EXPECT_FALSE(account.hasKey) << account.label().toStdString();
    root->router().go(u"/contents"_s);
    EXPECT_EQ(root->router().path(), u"/contents"_s);
    EXPECT_TRUE(application->window()->isVisible());
}

} // namespace

// My voices over the real voices holder, the real shelf, application and
// project libraries, the studio's audio out into the test's speaker and the
// real router.
#include "speechworld.h"

#include "shell/ui/promptdialog.h"
#include "shell/ui/router.h"
#include "voicelib/ui/myvoicesscreen.h"
#include "voicelib/voicesubjects.h"

#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voicelib;
using tolvi::test::waitUntil;
using tolvi::voicelib::test::Speaker;
using tolvi::voicelib::test::SpeechWorld;

namespace {

// The count is seconds times 24000, cut to a whole number, so 0.5 gives 12000 samples. A step of
// 0.05 radians per sample at 24000 samples a second is a sine of about 191 Hz, with a peak of 0.4.
voices::VoiceAudio tone(double seconds)
{
    QList<float> samples(qsizetype(seconds * 24000));
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = float(0.4 * std::sin(double(i) * 0.05));
    return voices::VoiceAudio(samples, 24000);
}

// Blocks on the library's coroutine until the save has ended, so the returned voice and its id can
// be used at once to build widget keys. The port takes the description before the name, the
// reverse of this helper's order.
SavedVoice save(VoiceLibraryPort &library, const QString &name, const QString &description = u"a warm voice"_s)
{
    return QCoro::waitFor(library.save(description, name, tone(0.5), 7, u"Hello there."_s));
}

// The screen behind the real router, with "/voice" as a bare page that
// remembers the subject it was pushed with.
struct Routed
{
    // Empty until "/voice" is first built; a later push overwrites it, so a test reads it after
    // the page has appeared.
    std::optional<VoiceSubject> subject;
    std::unique_ptr<shell::Router> router;

    // The "/voice" builder captures `this` to write `subject`, so a Routed has to stay at one
    // address for as long as its router can build pages.
    Routed(SpeechWorld &w, VoicesCubit &voices)
    {
        std::vector<shell::Route> pushed;
        pushed.push_back({u"/settings/speech/voices"_s,
                          [&voices](const shell::RouteState &) { return new ui::MyVoicesScreen(voices); }, false});
        pushed.push_back({u"/voice"_s,
                          [this](const shell::RouteState &s) {
                              // Throws std::bad_any_cast if the push carried something other than
                              // a VoiceSubject, so the type of the route's extra is tested along
                              // with its value.
                              subject = std::any_cast<VoiceSubject>(s.extra);
                              auto *page = new QLabel(u"Voice"_s);
                              page->setObjectName(u"voice.page"_s);
                              return page;
                          },
                          true});
        router = std::make_unique<shell::Router>(std::vector<shell::Route>{}, shell::ShellBuilder{}, pushed,
                                                 u"/settings/speech/voices"_s);
        // The router is registered before its view enters the window.
        w.providers.provide(*router);
        w.show(router->view());
    }
};

// A holder built without a studio and without libraries must still give a screen: one explaining
// entry, with neither the button for a new voice, nor the empty shelf's text, nor a list.
TEST(MyVoicesScreen, WithoutAStudioThereIsOneEntryAndNothingToAct)
{
    SpeechWorld w;
    VoicesCubit none(nullptr, nullptr);
    w.show(new ui::MyVoicesScreen(none));
    EXPECT_EQ(w.text(u"myVoices.none"_s), u"Voices aren’t part of this version of Tolvi.");
    EXPECT_FALSE(w.find(u"myVoices.new"_s));
    EXPECT_FALSE(w.find(u"myVoices.empty"_s));
    EXPECT_FALSE(w.find(u"myVoices.list"_s));
}

// Looks at the empty shelf first, then saves one voice to the shelf and one to the application's
// library, and expects a row for the shelf's voice alone.
TEST(MyVoicesScreen, ListsOnlyTheShelfAndExplainsAnEmptyOne)
{
    SpeechWorld w;
    auto *screen = w.show(new ui::MyVoicesScreen(*w.voices));
    ASSERT_TRUE(w.waitFor(u"myVoices.empty"_s));
    EXPECT_TRUE(w.text(u"myVoices.empty"_s).startsWith(u"Voices you keep here can be given to any speaker"_s));
    EXPECT_TRUE(w.find(u"myVoices.new"_s));
    (void)screen;

    // 500 letters without a space offer no place to break between words, the hardest case for the
    // one-line check at the end.
    const SavedVoice shelf = save(w.shelf, u"Shelf voice"_s, QString(500, u'd'));
    const SavedVoice app = save(w.libraries.application(), u"App voice"_s);
    // Both saves went straight to the libraries and not through the holder, so the test asks for
    // the reload itself.
    QCoro::waitFor(w.voices->load());
    ASSERT_TRUE(w.waitFor(u"myVoices."_s + shelf.id));
    // The shelf's row is already there, so the list has been drawn from the new load and this
    // absence is not a matter of timing.
    EXPECT_FALSE(w.find(u"myVoices."_s + app.id));
    EXPECT_FALSE(w.find(u"myVoices.empty"_s));
    EXPECT_EQ(w.text(u"myVoices."_s + shelf.id + u".title"_s), u"Shelf voice");
    // A long description stays on one line.
    auto *line = w.find<QLabel>(u"myVoices."_s + shelf.id + u".subtitle"_s);
    ASSERT_TRUE(line);
    // A label that wraps asks for at least two font heights, so a hint below that means a single
    // line.
    EXPECT_LT(line->sizeHint().height(), 2 * line->fontMetrics().height());
}

// Three voices are saved before the screen is shown, two with their clips and one whose clip is
// deleted. The test follows the playing mark from row to row, then checks that a failed play
// leaves an error and no mark.
TEST(MyVoicesScreen, PlayingASecondVoiceStopsTheFirstAndAMissingClipSaysSo)
{
    SpeechWorld w;
    const SavedVoice first = save(w.shelf, u"First"_s);
    const SavedVoice second = save(w.shelf, u"Second"_s);
    const SavedVoice gone = save(w.shelf, u"Gone"_s);
    // Its clip file (named by its id) vanished.
    QDirIterator clips(w.shelf.folder(), {u"*"_s + gone.id + u"*"_s}, QDir::Files);
    // Just the files go; the library's record of the voice stays, so its row is still listed with
    // a play button to click.
    while (clips.hasNext())
        QFile::remove(clips.next());
    Speaker::instant = false; // a sample plays until the test says it ended
    w.show(new ui::MyVoicesScreen(*w.voices));
    // A button that isn't there counts as not playing, so the rows are waited for before this is
    // relied on.
    const auto playing = [&](const SavedVoice &v) {
        auto *b = w.find<QPushButton>(u"myVoices."_s + v.id + u".play"_s);
        return b && b->property("playing").toBool();
    };
    ASSERT_TRUE(w.waitFor(u"myVoices."_s + first.id + u".play"_s));
    EXPECT_EQ(w.find<QPushButton>(u"myVoices."_s + first.id + u".play"_s)->toolTip(), u"Play its sample");
    ASSERT_TRUE(w.click(u"myVoices."_s + first.id + u".play"_s));
    ASSERT_TRUE(waitUntil([&] { return playing(first); }));
    EXPECT_EQ(w.find<QPushButton>(u"myVoices."_s + first.id + u".play"_s)->toolTip(), u"Stop");
    ASSERT_TRUE(w.click(u"myVoices."_s + second.id + u".play"_s));
    // Both halves are in one wait, so it ends at a moment when the second voice has the mark and
    // the first has lost it.
    ASSERT_TRUE(waitUntil([&] { return playing(second) && !playing(first); }));
    ASSERT_TRUE(w.click(u"myVoices."_s + second.id + u".play"_s)); // stop
    ASSERT_TRUE(waitUntil([&] { return !playing(second); }));

    ASSERT_TRUE(w.click(u"myVoices."_s + gone.id + u".play"_s));
    ASSERT_TRUE(w.waitFor(u"myVoices.error"_s));
    // The text after the bracket is the cause of the failure and may differ between systems, so
    // the fixed beginning is compared and the whole line is printed on a mismatch.
    EXPECT_TRUE(w.text(u"myVoices.error"_s).startsWith(u"That voice’s recording couldn’t be played. ("_s))
        << w.text(u"myVoices.error"_s).toStdString();
    EXPECT_TRUE(waitUntil([&] { return !playing(gone); }));
    // The flag is static and would carry over to tests that run later in the same process.
    Speaker::instant = true;
}

// Goes by visibility and not just by type, since a dialog that was closed can remain among the
// window's children until it is deleted. Returns null when no prompt is showing.
shell::PromptDialog *shownPrompt(const SpeechWorld &w)
{
    for (shell::PromptDialog *d : w.window.findChildren<shell::PromptDialog *>()) {
        if (d->isVisible())
            return d;
    }
    return nullptr;
}

// The action's object name is built from the id and the verb: an id of x with "rename" gives
// "myVoices.x.rename". Callers trigger the result straight away, so the voice's row must already
// be listed.
QAction *menuAction(const SpeechWorld &w, const SavedVoice &v, const char *what)
{
    return w.window.findChild<QAction *>(u"myVoices."_s + v.id + u'.' + QString::fromUtf8(what));
}

// Goes through a blank name left with Escape, a rename with spaces around it, a delete that is
// cancelled and one that is confirmed. After each, the shelf itself is read back, so a screen that
// changed without the store would fail.
TEST(MyVoicesScreen, RenameAndDeleteAskFirst)
{
    SpeechWorld w;
    const SavedVoice voice = save(w.shelf, u"Old name"_s);
    w.show(new ui::MyVoicesScreen(*w.voices));
    ASSERT_TRUE(w.waitFor(u"myVoices."_s + voice.id));

    // Blanks rename nothing.
    menuAction(w, voice, "rename")->trigger();
    ASSERT_TRUE(w.waitFor(u"prompt.field"_s));
    shell::PromptDialog *prompt = shownPrompt(w);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->field()->text(), u"Old name");
    prompt->field()->setText(u"   "_s);
    // Three spaces count as no name, so the prompt cannot be confirmed and Escape is used to leave
    // it.
    EXPECT_FALSE(prompt->confirmButton()->isEnabled());
    // The key goes to whatever has the focus, so this also needs the prompt to have taken the
    // focus when it opened.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !w.find(u"prompt.field"_s); }));
    EXPECT_EQ(QCoro::waitFor(w.shelf.all()).front().name, u"Old name");

    menuAction(w, voice, "rename")->trigger();
    ASSERT_TRUE(w.waitFor(u"prompt.field"_s));
    // The outer spaces are dropped and the inner one stays: "  C++ a.b  " is stored as "C++ a.b".
    // The plus signs and the dot would have a meaning in a pattern, but must come through as
    // typed.
    shownPrompt(w)->field()->setText(u"  C++ a.b  "_s);
    ASSERT_TRUE(w.click(u"prompt.ok"_s));
    ASSERT_TRUE(waitUntil([&] { return w.text(u"myVoices."_s + voice.id + u".title"_s) == u"C++ a.b"; }));
    EXPECT_EQ(QCoro::waitFor(w.shelf.all()).front().name, u"C++ a.b");

    menuAction(w, voice, "delete")->trigger();
    ASSERT_TRUE(w.waitFor(u"myVoices.delete.dialog"_s));
    EXPECT_EQ(w.text(u"myVoices.delete.dialog.title"_s), u"Delete “C++ a.b”?");
    EXPECT_EQ(w.text(u"myVoices.delete.dialog.text"_s),
              u"It goes from My voices. Speakers who were given this voice keep their own copy.");
    ASSERT_TRUE(w.click(u"myVoices.delete.dialog.cancel"_s));
    ASSERT_TRUE(waitUntil([&] { return !w.find(u"myVoices.delete.dialog"_s); }));
    EXPECT_EQ(QCoro::waitFor(w.shelf.all()).size(), 1);
    menuAction(w, voice, "delete")->trigger();
    ASSERT_TRUE(w.waitFor(u"myVoices.delete.confirm"_s));
    ASSERT_TRUE(w.click(u"myVoices.delete.confirm"_s));
    // Removing the last voice brings the empty shelf's text back.
    ASSERT_TRUE(w.waitFor(u"myVoices.empty"_s));
    EXPECT_TRUE(QCoro::waitFor(w.shelf.all()).isEmpty());
}

TEST(MyVoicesScreen, TheListIsLoadedAgainAfterTheVoiceScreenCloses)
{
    SpeechWorld w;
    const SavedVoice voice = save(w.shelf, u"Kept"_s);
    Routed routed(w, *w.voices);
    ASSERT_TRUE(w.waitFor(u"myVoices."_s + voice.id));

    // A tap opens the voice; a voice made meanwhile shows once it closes.
    ASSERT_TRUE(w.click(u"myVoices."_s + voice.id));
    ASSERT_TRUE(w.waitFor(u"voice.page"_s));
    // A tap on a row passes that voice's own id to the voice screen.
    EXPECT_EQ(routed.subject, VoiceSubject(ShelfVoice{voice.id}));
    const SavedVoice made = save(w.shelf, u"Made"_s);
    routed.router->pop();
    // This voice was saved behind the holder's back while the page was open, so its row can appear
    // only if closing the page loads the list again.
    ASSERT_TRUE(w.waitFor(u"myVoices."_s + made.id));

    // Also when nothing changed: the load runs (it asks the studio's speed).
    fixtures::Latch fit;
    // Set before the page opens, so the load that follows its closing stops at the latch and can
    // be seen to have run, even though the list it brings is the same.
    w.studio->fitPause = &fit;
    ASSERT_TRUE(w.click(u"myVoices.new"_s));
    ASSERT_TRUE(w.waitFor(u"voice.page"_s));
    // The button for a new voice passes a ShelfVoice with no id filled in.
    EXPECT_EQ(routed.subject, VoiceSubject(ShelfVoice{}));
    routed.router->pop();
    EXPECT_TRUE(waitUntil([&] { return fit.waiting() > 0; }));
    // Cleared before the latch opens, so a later load does not stop at it; the latch is a local
    // that goes before the world does.
    w.studio->fitPause = nullptr;
    fit.open(true);
    // The speed is the load's last wait: once the posted resume ran, the
    // load has ended, before the studio goes.
    QTest::qWait(50);
    EXPECT_EQ(fit.waiting(), 0);
    EXPECT_TRUE(w.find(u"myVoices."_s + made.id));
}

TEST(MyVoicesScreen, TwoThousandVoicesAreListedOnceAndAPlayRedrawsNoList)
{
    SpeechWorld w;
    w.writeShelf(2000);
    auto *screen = w.show(new ui::MyVoicesScreen(*w.voices));
    ASSERT_TRUE(waitUntil([&] { return w.voices->state().shelf.size() == 2000; }));
    // With ids counted from v000000000 this is the 2000th row, so the builds are counted after the
    // list has been drawn to its end.
    ASSERT_TRUE(w.waitFor(u"myVoices.v000001999"_s));
    const int builds = screen->listBuilds();
    // The clip is not there: the play fails, and the marks and the error
    // line change, not the list.
    ASSERT_TRUE(w.click(u"myVoices.v000000007.play"_s));
    ASSERT_TRUE(w.waitFor(u"myVoices.error"_s));
    // An equal count means the failed play changed the marks and the error line without building
    // 2000 rows again.
    EXPECT_EQ(screen->listBuilds(), builds);
}

} // namespace

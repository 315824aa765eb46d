// The voice engines screen over the real voices holder and pack repository
// on a loopback host, the real dictation models holder over its own loopback
// host, and the real Ming install holder with a scripted installer.
#include "speechworld.h"

#include "../../dictation/models/modelhost.h"

#include "dictation/voicemodelscubit.h"
#include "voices/desktopvoicehost.h"
#include "voicelib/minginstallcubit.h"
#include "voicelib/ui/voiceenginesscreen.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voicelib;
using tolvi::test::waitUntil;
using tolvi::voicelib::test::FakeReply;
using tolvi::voicelib::test::SpeechWorld;
using voices::VoicePack;

namespace {

// A voice host that tells the free space the test gives.
class FreeSpaceHost : public voices::DesktopVoiceHost
{
public:
    // Nullopt stands for an unknown amount, which is the default when a test gives no figure.
    std::optional<qint64> free;
    QCoro::Task<std::optional<qint64>> freeBytes() override
    {
        const std::optional<qint64> answer = free;
        co_return answer;
    }
};

// The dictation models holder over the small model table on its own host.
struct Dictation
{
    // The holder refers to both the repository in m and the host, so it is declared after them and
    // destroyed before them.
    tolvi::test::ModelHost m;
    FreeSpaceHost host;
    std::unique_ptr<dictation::VoiceModelsCubit> cubit;

    explicit Dictation(std::optional<qint64> free = std::nullopt)
    {
        // Set before the holder is built and loaded, so the first load already sees the figure.
        host.free = free;
        cubit = std::make_unique<dictation::VoiceModelsCubit>(*m.repo, host);
        QCoro::waitFor(cubit->load());
    }
    ~Dictation() { cubit->close(); }
};

// Builds the screen with the holders a test has. Without a Dictation the model pointers stay
// unset, which leaves the dictation rows out. The screen gets plain pointers, so whatever is
// passed has to outlive its use of them.
ui::VoiceEnginesScreen *showScreen(SpeechWorld &w, Dictation *d = nullptr, MingInstallCubit *ming = nullptr)
{
    SpeechHolders holders;
    holders.voices = w.voices.get();
    if (d) {
        holders.models = d->cubit.get();
        holders.modelsRepository = d->m.repo.get();
    }
    holders.ming = ming;
    return w.show(new ui::VoiceEnginesScreen(holders));
}

// Stem of the names in the light pack's row; tests add .download, .cancel, .remove, .progress or
// .error to it. The tile's subtitle has another stem, engine.qwen-light.
const QString light = u"speech.engine.qwen-light"_s;

TEST(VoiceEnginesScreen, APackDownloadShowsItsProgressAndACancelLeavesNothingBehind)
{
    SpeechWorld w;
    // Half of each file, then silence: the download stays running.
    for (const voices::VoicePackFile *file :
         {&w.fileOf(VoicePack::Light), static_cast<const voices::VoicePackFile *>(&w.table.catalogue.codec)}) {
        // Both files are stalled, so the download cannot finish whichever is fetched first. The
        // cast is there because the list needs one pointer type and the catalogue of a non-const
        // world would give a non-const pointer.
        FakeReply half = w.good(*file);
        half.stallAfter = file->bytes / 2;
        w.serve(*file, half);
    }
    showScreen(w);
    EXPECT_EQ(w.text(u"speech.engines.space"_s), u"Nothing is downloaded on this computer.");
    EXPECT_EQ(w.text(light + u".download"_s), u"Download");
    ASSERT_TRUE(w.click(light + u".download"_s));

    ASSERT_TRUE(w.waitFor(light + u".cancel"_s));
    // The holder's progress and the drawn subtitle change at different moments, so each is waited
    // for before the two are compared.
    ASSERT_TRUE(waitUntil([&] { return w.voices->state().progress > 0.0; }));
    ASSERT_TRUE(waitUntil([&] { return w.text(u"engine.qwen-light.subtitle"_s).contains(u"downloading "_s); }));
    // The row rounds down, so a progress of 0.257 reads 25%. The stalled reply stops the figure
    // from moving once the sent half has arrived.
    const int percent = int(std::floor(w.voices->state().progress * 100));
    EXPECT_TRUE(w.text(u"engine.qwen-light.subtitle"_s).endsWith(u" · downloading "_s + QString::number(percent) + u'%'))
        << w.text(u"engine.qwen-light.subtitle"_s).toStdString();
    EXPECT_TRUE(w.find<QProgressBar>(light + u".progress"_s));
    // The other packs wait; the text of their button stays.
    auto *other = w.find<QPushButton>(u"speech.engine.qwen.download"_s);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->isEnabled());

    ASSERT_TRUE(w.click(light + u".cancel"_s));
    ASSERT_TRUE(w.waitFor(light + u".download"_s));
    // The button coming back and the holder's flag are checked separately, since the row alone
    // does not show that the holder has let go of the download.
    ASSERT_TRUE(waitUntil([&] { return !w.voices->state().downloading; }));
    // Looked up afresh, because a redraw may have replaced the button found earlier.
    EXPECT_TRUE(w.find<QPushButton>(u"speech.engine.qwen.download"_s)->isEnabled());
    // A cancel is the user's own choice and must not be reported as a failure.
    EXPECT_FALSE(w.find(u"speech.engines.error"_s));
    EXPECT_FALSE(w.find(light + u".progress"_s));
    // The unfinished file may go a little after the row has changed, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return w.partFiles().isEmpty(); })) << w.partFiles().join(u' ').toStdString();
}

TEST(VoiceEnginesScreen, AFailedPackDownloadShowsTheErrorLineAndDownloadAgain)
{
    struct Case
    {
        // Named in the trace, so a failure tells which reply caused it.
        const char *what;
        std::function<FakeReply(const SpeechWorld &, const voices::VoicePackFile &)> reply;
    };
    const Case cases[] = {
        {"cut short",
         [](const SpeechWorld &w, const voices::VoicePackFile &f) {
             FakeReply r = w.good(f);
             // The connection closes after a third of the listed size; for a file of 1048576 bytes
             // that is 349525.
             r.closeAfter = f.bytes / 3;
             return r;
         }},
        {"longer than listed",
         [](const SpeechWorld &w, const voices::VoicePackFile &f) {
             FakeReply r = w.good(f);
             // The catalogue still lists the old size, so the 4096 extra bytes make the reply too
             // long.
             r.body.append(QByteArray(4096, 'x'));
             return r;
         }},
        {"one byte changed",
         [](const SpeechWorld &w, const voices::VoicePackFile &f) {
             FakeReply r = w.good(f);
             // XOR with a value other than zero always changes the byte. The length stays right,
             // so this case gets past a size check and has to be caught by the digest.
             r.body[r.body.size() / 2] = char(r.body[r.body.size() / 2] ^ 0x5a);
             return r;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own world, so no file or message is carried over from the one before.
        SpeechWorld w;
        // Only the pack's own file is spoiled; the codec keeps its good reply, so the failure
        // comes from the case under test.
        w.serve(w.fileOf(VoicePack::Light), c.reply(w, w.fileOf(VoicePack::Light)));
        showScreen(w);
        ASSERT_TRUE(w.click(light + u".download"_s));
        ASSERT_TRUE(w.waitFor(u"speech.engines.error"_s));
        const QString error = w.text(u"speech.engines.error"_s);
        // The part in brackets depends on the kind of failure, so only the fixed text around it is
        // compared.
        EXPECT_TRUE(error.startsWith(u"The download failed. Check your connection and try again. ("_s) &&
                    error.endsWith(u')'))
            << error.toStdString();
        ASSERT_TRUE(w.waitFor(light + u".download"_s));
        EXPECT_EQ(w.text(light + u".download"_s), u"Download");
        EXPECT_FALSE(w.find(light + u".error"_s)); // a pack's failure shows at the top only
        // A rejected file must not count as installed, whatever was received of it.
        EXPECT_FALSE(w.repo->isInstalled(VoicePack::Light));
    }
}

TEST(VoiceEnginesScreen, ADownloadedPackIsRemovedAfterTheReadingChoiceIsCleared)
{
    SpeechWorld w;
    showScreen(w);
    ASSERT_TRUE(w.click(light + u".download"_s));
    // The remove button appears after the real download has matched size and digest against the
    // table.
    ASSERT_TRUE(w.waitFor(light + u".remove"_s));
    EXPECT_TRUE(w.repo->isInstalled(VoicePack::Light));
    const QString space = w.text(u"speech.engines.space"_s);
    EXPECT_TRUE(space.startsWith(u"Downloads take "_s) && space.endsWith(u" on this computer."_s)) << space.toStdString();
    EXPECT_TRUE(w.partFiles().isEmpty());

    // Choosing this pack for reading aloud gives the later removal something to clear; the next
    // check confirms that the choice has reached the file.
    QCoro::waitFor(w.reader->choose(u"qwen-light"_s));
    ASSERT_EQ(w.jq(u".readAloudEngine"_s), u"\"qwen-light\"");
    // Keep answers no.
    ASSERT_TRUE(w.click(light + u".remove"_s));
    ASSERT_TRUE(w.waitFor(u"speech.engine.removeDialog"_s));
    EXPECT_EQ(w.text(u"speech.engine.removeDialog.title"_s), u"Remove Qwen3-TTS 0.6B?");
    EXPECT_TRUE(w.text(u"speech.engine.removeDialog.text"_s).startsWith(u"Medium · quality speech goes from this computer, freeing "_s));
    EXPECT_TRUE(w.text(u"speech.engine.removeDialog.text"_s).endsWith(u". You can download it again at any time."_s));
    ASSERT_TRUE(w.click(u"speech.engine.removeDialog.cancel"_s));
    ASSERT_TRUE(waitUntil([&] { return !w.find(u"speech.engine.removeDialog"_s); }));
    EXPECT_TRUE(w.repo->isInstalled(VoicePack::Light));
    // No entry means that the removal was not even asked for, which says more than the files still
    // being there.
    EXPECT_TRUE(w.packs->choiceAtRemove.isEmpty());

    ASSERT_TRUE(w.click(light + u".remove"_s));
    // The dialog may be up at once or a moment after the click. The first attempt covers the one,
    // the wait and second attempt the other.
    ASSERT_TRUE(w.click(u"speech.engine.removeConfirm"_s) || (w.waitFor(u"speech.engine.removeConfirm"_s) &&
                                                              w.click(u"speech.engine.removeConfirm"_s)));
    ASSERT_TRUE(w.waitFor(light + u".download"_s));
    EXPECT_FALSE(w.repo->isInstalled(VoicePack::Light));
    // Exactly one call, so the dialog answered with cancel earlier added nothing and the
    // confirmation was acted on once.
    ASSERT_EQ(w.packs->choiceAtRemove.size(), 1);
    // The wrapper reads the choice on entry to remove. Had the files been removed first, this
    // entry would hold qwen-light.
    EXPECT_EQ(w.packs->choiceAtRemove.front(), std::nullopt); // cleared before the files went
    EXPECT_EQ(w.jq(u".readAloudEngine"_s), u"null");
    EXPECT_EQ(w.text(u"speech.engines.space"_s), u"Nothing is downloaded on this computer.");
}

TEST(VoiceEnginesScreen, TheKeyDialogTakesTheFocusAndStoresOnlyAKey)
{
    SpeechWorld w;
    showScreen(w);
    const QString add = u"speech.engine.elevenlabs.addKey"_s;
    // Opens the dialog from its row, checks that the field hides what is typed, types, presses the
    // given key and waits for the dialog to close. What came of it is left for the caller to
    // check.
    auto typeAndPress = [&](const QString &typed, Qt::Key key) {
        EXPECT_TRUE(w.click(add));
        auto *field = w.waitFor<QLineEdit>(u"speech.key.field"_s);
        if (!field)
            return;
        // Focus is awaited because the keys below go to whichever widget has it, not to the field
        // by name. This shows that a user can type without clicking the field first.
        EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); }));
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(field->inputMethodHints().testFlags(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                                          Qt::ImhNoPredictiveText));
        QTest::keyClicks(QApplication::focusWidget(), typed);
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_TRUE(waitUntil([&] { return !w.find(u"speech.key.field"_s); }));
    };
    // Escape closes with no answer; blanks store nothing and say nothing.
    typeAndPress(u"sk-escaped"_s, Qt::Key_Escape);
    typeAndPress(u"   "_s, Qt::Key_Return);
    // Something that must not happen cannot be waited for, so the event loop gets a short while in
    // which a late store or message would show.
    QTest::qWait(50);
    EXPECT_FALSE(w.studio->key);
    EXPECT_EQ(w.snackText(), QString());
    EXPECT_TRUE(w.find(add));

    // A refused key shows the studio's sentence and the row stays.
    w.studio->keyRefusal = u"The keychain is locked."_s;
    // The dialog closes here too; the refusal arrives afterwards as a message, with the add button
    // still on offer.
    typeAndPress(u"sk-refused"_s, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return w.snackText() == u"The keychain is locked."; }));
    EXPECT_FALSE(w.studio->key);
    EXPECT_TRUE(w.find(add));

    // The scripted refusal stays in force until it is reset, so it is lifted before a key that
    // should be stored.
    w.studio->keyRefusal.reset();
    typeAndPress(u"sk-good"_s, Qt::Key_Return);
    ASSERT_TRUE(w.waitFor(u"speech.engine.elevenlabs.removeKey"_s));
    EXPECT_TRUE(w.studio->key);

    // Removing it when the keychain refuses says so, and the row stays.
    w.studio->keyRefusal = u"The keychain refused the change."_s;
    // The message from the first refusal may still be on show; it is cleared so that the next one
    // read comes from the removal.
    shell::SnackBarArea::of(&w.window).hideAll();
    ASSERT_TRUE(w.click(u"speech.engine.elevenlabs.removeKey"_s));
    ASSERT_TRUE(waitUntil([&] { return w.snackText() == u"The keychain refused the change."; }));
    EXPECT_TRUE(w.find(u"speech.engine.elevenlabs.removeKey"_s));
    w.studio->keyRefusal.reset();
    ASSERT_TRUE(w.click(u"speech.engine.elevenlabs.removeKey"_s));
    ASSERT_TRUE(w.waitFor(add));
}

TEST(VoiceEnginesScreen, DictationRowsFollowTheirHolder)
{
    {
        // With no dictation holder the section must be absent as a whole, heading included. The
        // inner scope ends this world before the second one is built.
        SpeechWorld w;
        showScreen(w);
        EXPECT_FALSE(w.find(u"speech.engine.moonshine-small"_s));
        for (QLabel *label : w.window.findChildren<QLabel *>())
            EXPECT_FALSE(label->isVisible() && label->text() == u"DICTATION");
    }
    // Little free space: the warning on the rows that can be downloaded,
    // never while one downloads, never on an installed one.
    Dictation d(qint64(1000));
    SpeechWorld w; // the screen goes before the holders
    const dictation::MoonshineModel &tiny = d.m.model(u"tiny");
    // The files are put in place after the holder's first load in the Dictation constructor, so a
    // second load is needed for it to notice that tiny is installed.
    d.m.fill(d.m.repo->dirFor(tiny), tiny.files);
    QCoro::waitFor(d.cubit->load());
    const dictation::MoonshineModel &small = d.m.model(u"small");
    for (const dictation::MoonshineModelFile &f : small.files) {
        FakeReply r;
        r.body = d.m.body(f);
        // Each file stops halfway, which keeps the download running while the rows are checked.
        r.stallAfter = f.bytes / 2;
        d.m.host.replace("GET", d.m.path(small, f), r);
    }
    showScreen(w, &d);
    bool header = false;
    // The heading is looked for by its text among the labels, and a hidden one does not count.
    for (QLabel *label : w.window.findChildren<QLabel *>())
        header = header || (label->isVisible() && label->text() == u"DICTATION");
    EXPECT_TRUE(header);
    EXPECT_TRUE(w.find(u"speech.engine.moonshine-small.storageLow"_s));
    // The host reports 1000 bytes, which is less than one megabyte and so reads as 0 MB.
    EXPECT_EQ(w.text(u"speech.engine.moonshine-small.storageLow"_s), u"Only 0 MB free on this computer");
    EXPECT_FALSE(w.find(u"speech.engine.moonshine-tiny.storageLow"_s));
    EXPECT_TRUE(w.find(u"speech.engine.moonshine-tiny.remove"_s));

    ASSERT_TRUE(w.click(u"speech.engine.moonshine-small.download"_s));
    ASSERT_TRUE(w.waitFor(u"speech.engine.moonshine-small.cancel"_s));
    EXPECT_FALSE(w.find(u"speech.engine.moonshine-small.storageLow"_s));
    // A pack download may run beside it.
    EXPECT_TRUE(w.find<QPushButton>(light + u".download"_s)->isEnabled());
    // Ends the stalled download, which would not finish by itself, and shows that the row returns
    // to its download button.
    ASSERT_TRUE(w.click(u"speech.engine.moonshine-small.cancel"_s));
    ASSERT_TRUE(w.waitFor(u"speech.engine.moonshine-small.download"_s));
}

TEST(VoiceEnginesScreen, AFailedModelDownloadShowsUnderItsRow)
{
    Dictation d;
    SpeechWorld w;
    const dictation::MoonshineModel &small = d.m.model(u"small");
    FakeReply broken;
    // Every file of the model gets the dropped connection, so the result does not depend on which
    // is requested first.
    broken.reset = true;
    for (const dictation::MoonshineModelFile &f : small.files)
        d.m.host.replace("GET", d.m.path(small, f), broken);
    showScreen(w, &d);
    ASSERT_TRUE(w.click(u"speech.engine.moonshine-small.download"_s));
    ASSERT_TRUE(w.waitFor(u"speech.engine.moonshine-small.error"_s));
    // Compared with the holder's own sentence, so the test does not fix the wording. The wait
    // above has seen the error line, so the entry holds a value to read.
    EXPECT_EQ(w.text(u"speech.engine.moonshine-small.error"_s), *d.cubit->modelsState().entry(u"small").error);
    // A model's row offers another try under this label, whereas a failed pack goes back to
    // Download.
    EXPECT_EQ(w.text(u"speech.engine.moonshine-small.download"_s), u"Try again");

}

TEST(VoiceEnginesScreen, AFailedRemovalShowsItsSentenceAndKeepsThePack)
{
    SpeechWorld w;
    w.install(VoicePack::Light);
    showScreen(w);
    ASSERT_TRUE(w.waitFor(light + u".remove"_s));
    // From here the wrapper throws before reaching the real repository, so the files remain and
    // the sentence given is what the user should read.
    w.packs->refusal = u"Those files are in use."_s;
    ASSERT_TRUE(w.click(light + u".remove"_s));
    ASSERT_TRUE(w.waitFor(u"speech.engine.removeConfirm"_s));
    ASSERT_TRUE(w.click(u"speech.engine.removeConfirm"_s));
    ASSERT_TRUE(waitUntil([&] { return w.snackText() == u"Those files are in use."; }));
    EXPECT_TRUE(w.repo->isInstalled(VoicePack::Light));
    // The row must still offer removal, so that the user can try again.
    EXPECT_TRUE(w.find(light + u".remove"_s));
}

TEST(VoiceEnginesScreen, AModelWhoseFolderCannotGoShowsWhyAndStays)
{
    Dictation d;
    SpeechWorld w;
    const dictation::MoonshineModel &tiny = d.m.model(u"tiny");
    const QString folder = d.m.repo->dirFor(tiny);
    d.m.fill(folder, tiny.files);
    QCoro::waitFor(d.cubit->load());
    showScreen(w, &d);
    ASSERT_TRUE(w.waitFor(u"speech.engine.moonshine-tiny.remove"_s));
    // An immutable folder refuses even the superuser.
    QProcess::execute(u"chattr"_s, {u"+i"_s, folder});
    // Tests the flag by trying to create a file. If that works, the folder is not protected,
    // whether because chattr is missing, lacks the rights or is not supported here, and the test
    // has nothing to show.
    if (QFile(folder + u"/probe"_s).open(QIODevice::WriteOnly)) {
        QFile::remove(folder + u"/probe"_s);
        GTEST_SKIP() << "this file system cannot make a folder immutable";
    }
    ASSERT_TRUE(w.click(u"speech.engine.moonshine-tiny.remove"_s));
    ASSERT_TRUE(w.waitFor(u"speech.engine.removeConfirm"_s));
    ASSERT_TRUE(w.click(u"speech.engine.removeConfirm"_s));
    ASSERT_TRUE(waitUntil([&] { return !w.snackText().isEmpty(); }));
    // Only the opening words are compared; the whole sentence is printed if they differ.
    EXPECT_TRUE(w.snackText().startsWith(u"Could not delete"_s)) << w.snackText().toStdString();
    // The flag has to come off again, or the folder could not be deleted when the test's files are
    // cleared away.
    QProcess::execute(u"chattr"_s, {u"-i"_s, folder});
    EXPECT_TRUE(d.m.repo->isInstalled(tiny));
    EXPECT_TRUE(w.find(u"speech.engine.moonshine-tiny.remove"_s));
}

TEST(VoiceEnginesScreen, TheMingRowAndRowsThatCannotRun)
{
    SpeechWorld w;
    int installs = 0;
    MingInstallCubit ming(
        *w.studio, [] { return QCoro::Task<void>([]() -> QCoro::Task<void> { co_return; }()); },
        [&](voices::MingPackFiles, QString, ai::CancelToken, std::function<void(qint64, qint64)>) -> QCoro::Task<void> {
            ++installs;
            co_return;
        });
    showScreen(w, nullptr, &ming);
    // Ming is not bridged here: it cannot run, so it has no action and takes no tap.
    auto *tile = w.find<QAbstractButton>(u"engine.ming"_s);
    ASSERT_TRUE(tile);
    EXPECT_FALSE(tile->isEnabled());
    EXPECT_TRUE(w.text(u"engine.ming.subtitle"_s).contains(u"not available on this device yet"_s));
    // Looks for each kind of action button a row can have, and names the one found if the check
    // fails.
    for (const char *action : {"cancel", "download", "remove", "addKey", "removeKey"})
        EXPECT_FALSE(w.find(u"speech.engine.ming."_s + QString::fromUtf8(action))) << action;
    // Sent straight to the tile, because the click helper gives up on a disabled button without
    // sending anything. The count must stay at zero even when the event is really delivered.
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_EQ(installs, 0);
    // The system voice is built in: no action either.
    EXPECT_FALSE(w.find(u"speech.engine.system.download"_s));
    // Having no action is not the same as being unable to run: this tile stays enabled, unlike the
    // one for Ming.
    EXPECT_TRUE(w.find<QAbstractButton>(u"engine.system"_s)->isEnabled());
    ming.close();
}

} // namespace

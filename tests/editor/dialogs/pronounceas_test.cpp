// The pronounce-as dialog over the real editor holder, the project's
// pronunciations file and spoken-mark store.

#include "spokenfixture.h"

#include "editor/ui/pronounceas.h"
#include "voicelib/stores/pronunciationrepository.h"

#include <QFile>
#include <QLineEdit>
#include <QProcess>

using namespace dialogstest;

namespace {

// Opens the dialog on a word of this sentence, answers it and checks where the spelling went: into
// the book's pronunciations file or into a mark on the word in the document. The sentence holds
// "Julio" twice, at 0 to 5 and at 15 to 20, so a spelling stored for the book can be checked on
// the second one. The render double records which documents new audio was asked for. Between a
// start and a finish the dialog is open, and that is when a test fills in the field or switches
// documents.
const QString text = u"Julio waved at Julio's aunt."_s;

class PronounceAsTest : public SpokenDialogsTest
{
protected:
    void openText()
    {
        write({para(u"aaaa01"_s, text)});
        open(docId);
    }
    void startPronounceAs() { start(showPronounceAs, u"pronounceAs.dialog"_s); }
    void answer(const QString &spelling, const QString &button)
    {
        QLineEdit *line = field(u"pronounceAs.field"_s);
        // A failed ASSERT leaves just this helper, not the test that called it, so later checks in
        // the test may fail as well.
        ASSERT_TRUE(line);
        line->setText(spelling);
        press(button);
        finish();
    }
    QString jq(const QString &filter) const
    {
        QProcess p;
        // Needs the `jq` tool on the path; without it the result is empty and the comparison
        // fails. `-c` puts the value on one line, and the order of the keys is that of the file.
        p.start(u"jq"_s, {u"-c"_s, filter, metaFile(u"pronunciations"_s)});
        p.waitForFinished();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    void writeFile(const QString &path, const QByteArray &bytes)
    {
        // The file is closed when `f` goes out of scope, so the bytes are written by the time the
        // helper returns. The folder must exist already.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

TEST_F(PronounceAsTest, EverywhereWritesTheBookListAndTheLocalMarkGivesWay)
{
    openText();
    mark(u"aaaa01"_s, 0, 5, u"Hulio"_s);
    // A caret inside the mark, with nothing selected, is enough to target the whole word. The
    // field then starts with the mark's "Hulio" and not with the written word.
    caret(u"aaaa01"_s, 2);
    startPronounceAs();
    EXPECT_EQ(find<QLabel>(u"spoken.written"_s)->text(), u"Written: \u201CJulio\u201D"_s);
    EXPECT_EQ(field(u"pronounceAs.field"_s)->text(), u"Hulio"_s);
    EXPECT_TRUE(field(u"pronounceAs.field"_s)->hasFocus());
    EXPECT_EQ(find<QPushButton>(u"pronounceAs.everywhere"_s)->text(), u"Everywhere in this book"_s);
    EXPECT_EQ(find<QPushButton>(u"pronounceAs.here"_s)->text(), u"Just here"_s);
    press(u"pronounceAs.hear"_s);
    EXPECT_EQ(reader.said, QStringList{u"Hulio"_s});

    // The confirmation shows until the new audio's message takes its place.
    QStringList shown;
    // Looks at the snack bar at the very moment the render is asked for. By the end of the test
    // another message could have replaced it, so this hook has to be in place before the answer.
    prerenderer.onRenderNow = [&] {
        if (auto *bar = shell::SnackBarArea::of(&window).current())
            shown << bar->objectName() + u": "_s + bar->text();
    };
    answer(u" Hoolio "_s, u"pronounceAs.everywhere"_s);
    EXPECT_EQ(jq(u".entries"_s), u"[{\"say\":\"Hoolio\",\"word\":\"Julio\"}]"_s);
    // The local "Hulio" would hide the new spelling for the book at this place, so it is gone both
    // from the editor and from the store.
    EXPECT_TRUE(marks(u"aaaa01"_s).isEmpty());
    EXPECT_TRUE(storedSpoken().isEmpty());
    EXPECT_EQ(shown, QStringList{u"pronounceAs.added: Every \u201CJulio\u201D in this book is read as \u201CHoolio\u201D."_s});
    EXPECT_EQ(prerenderer.renders, QList<QStringList>{QStringList{docId}});

    // The stored form is what the field starts with next time.
    select(u"aaaa01"_s, 15, 20);
    startPronounceAs();
    EXPECT_EQ(field(u"pronounceAs.field"_s)->text(), u"Hoolio"_s);
    press(u"pronounceAs.cancel"_s);
    finish();
}

TEST_F(PronounceAsTest, JustHereMarksTheWordOrTakesAPlainMarkAway)
{
    const struct
    {
        const char *name;
        std::optional<QString> existing;
        voices::SpeechStyle style;
        QString spelling;
        std::optional<QString> expected; // the mark's replacement after
        bool remade;
    } cases[] = {
        {"a new spelling", std::nullopt, {}, u"Hoolio"_s, u"Hoolio"_s, true},
        {"the word itself, no mark", std::nullopt, {}, u"Julio"_s, std::nullopt, false},
        {"the word itself over a plain mark", u"Hulio"_s, {}, u"Julio"_s, std::nullopt, true},
        {"the word itself over an emotion", u"Hulio"_s, {voices::SpeechEmotion::Sad, std::nullopt}, u"Julio"_s,
         u"Julio"_s, true},
        {"the word itself over an engine", u"Hulio"_s, {std::nullopt, u"zonos"_s}, u"Julio"_s, u"Julio"_s, true},
        {"blank", u"Hulio"_s, {}, u"  "_s, u"Hulio"_s, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        openText();
        // Selects the whole paragraph to clear what the row before left. The target is
        // dereferenced without a check, which relies on this selection giving one.
        select(u"aaaa01"_s, 0, int(text.size()));
        SpokenOps(*bloc->state().ops).setSpoken(*SpokenOps(*bloc->state().ops).spokenTarget(), std::nullopt);
        // Cleared after the reset, so the count further down belongs to this row's answer.
        prerenderer.renders.clear();
        if (c.existing)
            mark(u"aaaa01"_s, 0, 5, *c.existing, c.style);
        select(u"aaaa01"_s, 0, 5);
        startPronounceAs();
        answer(c.spelling, u"pronounceAs.here"_s);
        const QList<SpokenMark> after = marks(u"aaaa01"_s);
        if (c.expected) {
            ASSERT_EQ(after.size(), 1);
            EXPECT_EQ(after[0].replacement, *c.expected);
            EXPECT_EQ(after[0].style, c.style);
        } else {
            EXPECT_TRUE(after.isEmpty());
        }
        EXPECT_EQ(prerenderer.renders.size(), c.remade ? 1 : 0);
        // The "just here" answer must not touch the book's list, whatever it does to the mark.
        EXPECT_FALSE(QFile::exists(metaFile(u"pronunciations"_s)));
        shell::SnackBarArea::of(&window).hideAll();
    }
}

TEST_F(PronounceAsTest, TheStoredListIsReadLenientlyAndABrokenOneIsSaid)
{
    openText();
    // Nothing has been stored for the book yet, and opening a file for writing does not create its
    // folder.
    QDir().mkpath(project.path + u"/meta"_s);
    // Entries of the wrong shape are skipped; the word matches ignoring case.
    writeFile(metaFile(u"pronunciations"_s),
              R"({"entries": [{"word": 3, "say": "x"}, "julio", {"word": "JULIO", "say": "Hoolio"}]})");
    select(u"aaaa01"_s, 0, 5);
    startPronounceAs();
    EXPECT_EQ(field(u"pronounceAs.field"_s)->text(), u"Hoolio"_s);
    press(u"pronounceAs.cancel"_s);
    finish();

    // A file that is not JSON: the reader's sentence, and no dialog.
    writeFile(metaFile(u"pronunciations"_s), "{not json");
    startPronounceAs();
    finish();
    // The dialog cancelled above may linger as a hidden widget, so being found is not a failure;
    // being visible is.
    EXPECT_FALSE(find(u"pronounceAs.dialog"_s) && find(u"pronounceAs.dialog"_s)->isVisible());
    EXPECT_TRUE(snack().first.contains(u"pronunciations.json"_s)) << snack().first.toStdString();

    // More than one word: the hint.
    shell::SnackBarArea::of(&window).hideAll();
    // The range 0 to 11 covers "Julio waved".
    select(u"aaaa01"_s, 0, 11);
    startPronounceAs();
    finish();
    EXPECT_EQ(snack().first, u"Select one word read aloud wrongly, then Pronounce as\u2026."_s);
}

TEST_F(PronounceAsTest, AClosedDocumentUnderTheDialogIsLeftAlone)
{
    openText();
    select(u"aaaa01"_s, 0, 5);
    startPronounceAs();
    const QString other = await(binder.createDocument());
    open(other);
    answer(u"Hoolio"_s, u"pronounceAs.everywhere"_s);
    // The answer for the whole book is dropped too, although that list does not belong to a single
    // document, and no new audio is asked for.
    EXPECT_FALSE(QFile::exists(metaFile(u"pronunciations"_s)));
    EXPECT_TRUE(prerenderer.renders.isEmpty());
}

} // namespace

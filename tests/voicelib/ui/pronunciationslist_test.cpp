// The pronunciations list over a real project's meta document, read back
// with jq, and the reading seam's double.
#include "speechworld.h"

#include "doubles/fakenarration.h"
#include "voicelib/ui/pronunciationslist.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voicelib;
using tolvi::test::waitUntil;
using tolvi::voicelib::test::SpeechWorld;

namespace {

struct Project
{
    SpeechWorld w;
    doubles::FakeReadAloud reader;
    ui::PronunciationsList *list = nullptr;

    // The project is created and opened before the list is built, so the list starts on a session
    // that already has one. With `open` false it starts on a session without a project.
    explicit Project(bool open = true)
    {
        if (open) {
            const data::ProjectSummary summary =
                QCoro::waitFor(w.projects.create(u"Novel"_s, format::ProjectType::Novel));
            QCoro::waitFor(w.session.open(summary));
        }
        list = w.show(new ui::PronunciationsList(w.session, &reader));
    }

    // The stored entries, read with jq: "word=say" joined with "|".
    QString stored() const
    {
        // A text of its own, so that having no project cannot be taken for a project without
        // entries.
        if (!w.session.current())
            return u"(no project)"_s;
        // Searches the subfolders too, so the tests don't depend on where in the project the file
        // is kept.
        QDirIterator it(w.session.current()->summary.path, {u"pronunciations.json"_s}, QDir::Files,
                        QDirIterator::Subdirectories);
        // No file reads as an empty string, which is also what a test expects once the last entry
        // is removed.
        if (!it.hasNext())
            return QString();
        // jq joins the entries in the order they have in the file, so an expected string such as
        // "C++=see plus plus|JULES=Jool" checks the stored order as well.
        return tolvi::test::runIn(w.dir.path(), u"jq"_s,
                                  {u"-r"_s, u"[.entries[] | .word + \"=\" + .say] | join(\"|\")"_s, it.next()});
    }

    // Opens the dialog (for `word`, or a new one), fills it and saves.
    bool save(const std::optional<QString> &word, const QString &written, const QString &say)
    {
        // An existing entry is opened by clicking its row, "pron.Julio" for example, and a new one
        // by the add button.
        const QString opener = word ? u"pron."_s + *word : u"pron.add"_s;
        if (!w.waitFor(opener) || !w.click(opener))
            return false;
        auto *field = w.waitFor<QLineEdit>(u"pron.word"_s);
        if (!field)
            return false;
        field->setText(written);
        w.find<QLineEdit>(u"pron.say"_s)->setText(say);
        if (!w.click(u"pron.save"_s))
            return false;
        // True says that the dialog closed, not that something was stored: a blank spoken form
        // also closes it and leaves the file as it was. Callers check the file or the list for the
        // outcome.
        return waitUntil([&] { return !w.find(u"pron.dialog"_s); });
    }
};

// One project is carried through the whole test, so each part starts from the entries the part
// before it left: first the cancelled dialog, then a plain add, the table of changes, and the
// removals back to an empty list.
TEST(PronunciationsList, AddChangeAndRemoveGoToTheProjectFile)
{
    Project p;
    ASSERT_TRUE(p.w.waitFor(u"pron.help"_s));
    EXPECT_TRUE(p.w.text(u"pron.help"_s).startsWith(u"Words read aloud wrongly, and how to say them: “Julio” as “Hoolio”."_s));

    ASSERT_TRUE(p.w.click(u"pron.add"_s));
    ASSERT_TRUE(p.w.waitFor(u"pron.dialog"_s));
    EXPECT_EQ(p.w.text(u"pron.dialog.title"_s), u"Add a pronunciation");
    auto *word = p.w.find<QLineEdit>(u"pron.word"_s);
    // Focus can arrive after the dialog is found, so it is waited for and not read once.
    EXPECT_TRUE(waitUntil([&] { return word->hasFocus(); }));
    EXPECT_EQ(word->placeholderText(), u"Julio");
    EXPECT_EQ(p.w.find<QLineEdit>(u"pron.say"_s)->placeholderText(), u"Hoolio");
    ASSERT_TRUE(p.w.click(u"pron.cancel"_s));
    ASSERT_TRUE(waitUntil([&] { return !p.w.find(u"pron.dialog"_s); }));

    // The spaces around the word are dropped before it is stored, and the row's key is made from
    // the trimmed word.
    ASSERT_TRUE(p.save(std::nullopt, u" Julio "_s, u"Hoolio"_s));
    ASSERT_TRUE(p.w.waitFor(u"pron.Julio"_s));
    EXPECT_EQ(p.stored(), u"Julio=Hoolio");
    EXPECT_EQ(p.w.text(u"pron.Julio.subtitle"_s), u"read as “Hoolio”");
    // The help stands in for an empty list: it goes with the first entry and is back after the
    // last removal.
    EXPECT_FALSE(p.w.find(u"pron.help"_s));

    struct Step
    {
        const char *what;
        // The row to click, which the step before must have left in the list, or nothing to use
        // the add button.
        std::optional<QString> row;
        QString written, say;
        QString after;
    };
    // Words are matched without regard to case but kept as last typed. Saving "julio" over "Julio"
    // leaves one entry, "julio", and adding "JULES" while "Jules" is there replaces it where a
    // second entry might be expected. The order matters, as the `after` of one step is the start
    // of the next.
    const Step steps[] = {
        {"an empty spoken form changes nothing", u"Julio"_s, u"Julio"_s, u"  "_s, u"Julio=Hoolio"_s},
        {"the same word in another case is one entry", u"Julio"_s, u"julio"_s, u"Hulio"_s, u"julio=Hulio"_s},
        {"another word replaces it", u"julio"_s, u"Jules"_s, u"Zhool"_s, u"Jules=Zhool"_s},
        {"a new word in another case replaces it", std::nullopt, u"JULES"_s, u"Jool"_s, u"JULES=Jool"_s},
        {"pattern characters are kept as typed", std::nullopt, u"C++"_s, u"see plus plus"_s,
         u"C++=see plus plus|JULES=Jool"_s},
        {"and so is a dot", std::nullopt, u"a.b"_s, u"a dot b"_s, u"a.b=a dot b|C++=see plus plus|JULES=Jool"_s},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(p.save(s.row, s.written, s.say));
        // The file may be written after the dialog has closed, so it is read again until it
        // matches.
        EXPECT_TRUE(waitUntil([&] { return p.stored() == s.after; })) << p.stored().toStdString();
    }
    ASSERT_TRUE(p.w.waitFor(u"pron.C++"_s));
    EXPECT_EQ(p.w.text(u"pron.C++.title"_s), u"C++");
    ASSERT_TRUE(p.w.waitFor(u"pron.a.b"_s));

    for (const char *w : {"C++", "a.b", "JULES"}) {
        const QString remove = u"pron."_s + QString::fromUtf8(w) + u".remove"_s;
        ASSERT_TRUE(p.w.waitFor(remove) && p.w.click(remove)) << w;
        // Waits for the button to go before the next removal, so the next click is not made on a
        // list about to change.
        ASSERT_TRUE(waitUntil([&] { return !p.w.find(remove); })) << w;
    }
    ASSERT_TRUE(p.w.waitFor(u"pron.help"_s));
    EXPECT_EQ(p.stored(), QString());
}

TEST(PronunciationsList, HearItSaysTheSpokenFormAndNothingForBlanks)
{
    Project p;
    ASSERT_TRUE(p.save(std::nullopt, u"Julio"_s, u"Hoolio"_s));
    // The row may not be there at the first try; then it is waited for and clicked. A first click
    // that works ends the condition, so the form is not spoken twice, which the exact list below
    // would show.
    ASSERT_TRUE(p.w.click(u"pron.Julio.hear"_s) ||
                (p.w.waitFor(u"pron.Julio.hear"_s) && p.w.click(u"pron.Julio.hear"_s)));
    EXPECT_EQ(p.reader.said, QStringList{u"Hoolio"_s});

    ASSERT_TRUE(p.w.click(u"pron.add"_s));
    ASSERT_TRUE(p.w.waitFor(u"pron.say"_s));
    p.w.find<QLineEdit>(u"pron.say"_s)->setText(u"  "_s);
    // Two spaces are nothing to say. The comparison with the whole list below would show a call
    // for them as an extra item between "Hoolio" and "Zhool".
    ASSERT_TRUE(p.w.click(u"pron.say.hear"_s));
    p.w.find<QLineEdit>(u"pron.say"_s)->setText(u"Zhool"_s);
    ASSERT_TRUE(p.w.click(u"pron.say.hear"_s));
    EXPECT_EQ(p.reader.said, (QStringList{u"Hoolio"_s, u"Zhool"_s}));
    ASSERT_TRUE(p.w.click(u"pron.cancel"_s));
}

// The save helper still returns true here, because the dialog closes without a project too; the
// reason is given in the snack bar, and the list keeps its help text and has no entries.
TEST(PronunciationsList, WithoutAProjectTheListIsEmptyAndASaveSaysWhy)
{
    Project p(false);
    ASSERT_TRUE(p.w.waitFor(u"pron.help"_s));
    ASSERT_TRUE(p.save(std::nullopt, u"Julio"_s, u"Hoolio"_s));
    ASSERT_TRUE(waitUntil([&] { return !p.w.snackText().isEmpty(); }));
    EXPECT_EQ(p.w.snackText(), u"No project open");
    EXPECT_TRUE(p.w.find(u"pron.help"_s));
    EXPECT_TRUE(p.list->entries().isEmpty());
}

} // namespace

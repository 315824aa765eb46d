/*
 * Checks how PlanRepository changes notes, codex entries and the mind map of an open project. Most
 * tests follow one pattern: call the repository, then look at the note on the newest snapshot, the
 * number of snapshots, the files in the folder and the number of plan change signals. Edits that
 * change nothing or fail must leave both counts alone. Saving the mind map takes a snapshot but
 * sends no signal.
 */
#include "data/planrepository.h"

#include "printers.h"
#include "projectfixture.h"

using namespace tolvi;
using namespace tolvi::data;
using format::CodexEntry;
using format::DocumentText;
using format::Paragraph;
using format::Run;
using tolvi::test::await;
using tolvi::test::awaitError;
using namespace Qt::StringLiterals;

namespace {

QStringList texts(const DocumentText &document)
{
    QStringList out;
    for (const Paragraph &p : document.paragraphs())
        out << p.plainText();
    return out;
}

// Adds a PlanRepository and a counter of plan signals to the open fixture project.
class PlanRepositoryTest : public tolvi::test::OpenFixtureProject
{
protected:
    void SetUp() override
    {
        // The base opens the project first. The listener is added after that, so signals sent
        // while opening are not counted.
        OpenFixtureProject::SetUp();
        subscription = session.planChanges().listen([this] { ++planSignals; });
    }

    // Reads the index from the folder, so the order checked is the stored one and not what `plan`
    // reports.
    QStringList noteTitles() const
    {
        QStringList out;
        for (const format::PlanNoteRef &n : folder().readNotesIndex())
            out << n.title;
        return out;
    }

    PlanRepository plan{session, projects};
    // Declared before the subscription, so on teardown the subscription is destroyed while the
    // counter it raises still exists.
    int planSignals = 0;
    Subscription subscription;
};

} // namespace

TEST(PlanRepositoryNoteText, KeepsNonBlankLinesWithoutTrailingSpace)
{
    struct Case
    {
        const char *name;
        QString in;
        QStringList out;
    };
    // Leading spaces are kept while trailing ones go, together with the tab and carriage return of
    // the last line. A line of just a non-breaking space counts as blank.
    const Case cases[] = {
        {"blank lines and trailing spaces", u"  Rain all day.  \n\n \t\nThe well runs dry.\t\r\n"_s,
         {u"  Rain all day."_s, u"The well runs dry."_s}},
        {"all blank", u" \n\u00A0\n\t"_s, {}},
        {"empty", QString(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DocumentText document = PlanRepository::noteTextFrom(c.in);
        EXPECT_EQ(texts(document), c.out);
        // Each kept line becomes a paragraph with its own id, so the dropped lines must not leave
        // ids behind.
        EXPECT_EQ(document.ids().size(), c.out.size());
    }
}

TEST_F(PlanRepositoryTest, NotesKeepTheirOrderAndEachEditItsSnapshot)
{
    const QString first = await(plan.createNote(QStringLiteral("Ideas")));
    EXPECT_EQ(newestNote(), QStringLiteral("New note"));
    // A note created without text still gets a file, an empty one.
    EXPECT_EQ(bytes(PlanRepository::notePath(first)), "");
    const QString second = await(plan.createNote(QStringLiteral("Weather"), DocumentText({Paragraph(
                                                                                QStringLiteral("e5e5e5"), {format::Run(QStringLiteral("Rain."))})})));
    EXPECT_EQ(noteTitles(), QStringList({QStringLiteral("Ideas"), QStringLiteral("Weather")}));
    EXPECT_EQ(texts(await(plan.readNote(second))), QStringList{QStringLiteral("Rain.")});
    // Reading an unknown note gives an empty document, while writing to one fails, as the next
    // test shows.
    EXPECT_TRUE(await(plan.readNote(QStringLiteral("nothing"))).isEmpty());

    await(plan.setNoteText(first, QStringLiteral("One\n\ntwo  ")));
    EXPECT_EQ(newestNote(), QStringLiteral("Edit Ideas"));
    EXPECT_EQ(texts(await(plan.readNote(first))), QStringList({QStringLiteral("One"), QStringLiteral("two")}));

    // Off either end nothing happens, not even a snapshot.
    const int taken = snapshotCount();
    // `first` stands at index 0 and `second` at 1, so these moves would lead to -1 and 2. The
    // third names a note that does not exist.
    await(plan.moveNote(first, -1));
    await(plan.moveNote(second, 1));
    await(plan.moveNote(QStringLiteral("nothing"), 0));
    EXPECT_EQ(snapshotCount(), taken);
    await(plan.moveNote(first, 1));
    EXPECT_EQ(newestNote(), QStringLiteral("Reorder notes"));
    EXPECT_EQ(noteTitles(), QStringList({QStringLiteral("Weather"), QStringLiteral("Ideas")}));

    // After the swap "Weather" comes first, and renaming it must not change its place.
    await(plan.renameNote(second, QStringLiteral("Sky")));
    await(plan.setStyleReference(second, true));
    EXPECT_EQ(newestNote(), QStringLiteral("Edit note"));
    // "Ideas" was never marked as a style reference, so the query gives null for it and not false.
    EXPECT_EQ(jq(QStringLiteral("[.notes[] | [.title, .styleReference]]"), QStringLiteral("plan/notes.json")),
              QStringLiteral("[[\"Sky\",true],[\"Ideas\",null]]"));

    await(plan.deleteNote(first));
    EXPECT_EQ(newestNote(), QStringLiteral("Delete note Ideas"));
    EXPECT_FALSE(folder().backend().exists(PlanRepository::notePath(first)));
    EXPECT_EQ(noteTitles(), QStringList{QStringLiteral("Sky")});
    // Deleting the same note again must neither fail nor take a snapshot, and the signal count
    // below does not include it.
    const int afterDelete = snapshotCount();
    await(plan.deleteNote(first));
    EXPECT_EQ(snapshotCount(), afterDelete);
    EXPECT_EQ(planSignals, 7);   // two creates, text, move, rename, style, delete
}

TEST_F(PlanRepositoryTest, MissingNotesAndEntriesFailBeforeTheSnapshot)
{
    // awaitError hands back the message of the expected error, so both the type and the text are
    // checked.
    EXPECT_EQ(awaitError<StateError>(plan.setNoteText(QStringLiteral("nothing"), QStringLiteral("x"))),
              QStringLiteral("Note nothing not found"));
    EXPECT_EQ(awaitError<StateError>(plan.updateCodexEntry(QStringLiteral("nothing"),
                                                           [](const CodexEntry &e) { return e; })),
              QStringLiteral("Codex entry nothing not found"));
    // Both calls fail before anything is saved. A snapshot taken first would leave a record of an
    // edit that never happened.
    EXPECT_EQ(snapshotCount(), 0);
    EXPECT_EQ(planSignals, 0);

    session.close();
    EXPECT_EQ(awaitError<StateError>(plan.notes()), QStringLiteral("No project open"));
    EXPECT_EQ(awaitError<StateError>(plan.codex()), QStringLiteral("No project open"));
}

TEST_F(PlanRepositoryTest, NewEntriesTakeTheSheetAndTheNextCharacterColour)
{
    const QString mara = await(plan.createCodexEntry(QStringLiteral("character"), QStringLiteral("Mara Quinn")));
    EXPECT_EQ(newestNote(), QStringLiteral("New character"));
    const QString well = await(plan.createCodexEntry(QStringLiteral("place"), QStringLiteral("The Well")));
    const QList<CodexEntry> entries = await(plan.codex());
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].id, mara);
    // A new character starts with these two headings as its body and with the first palette
    // colour. A place gets neither.
    EXPECT_EQ(texts(entries[0].body), QStringList({QStringLiteral("Appearance:"), QStringLiteral("Voice:")}));
    EXPECT_EQ(entries[0].color, format::characterPalette[0]);
    EXPECT_EQ(entries[1].id, well);
    EXPECT_TRUE(entries[1].body.isEmpty());
    EXPECT_EQ(entries[1].color, std::nullopt);

    // The callback gets the stored entry as const and returns an edited copy, which is then saved.
    await(plan.updateCodexEntry(mara, [](const CodexEntry &e) {
        CodexEntry edited = e;
        edited.aliases = {QStringLiteral("Red")};
        return edited;
    }));
    EXPECT_EQ(newestNote(), QStringLiteral("Edit Mara Quinn"));

    struct Case
    {
        const char *name;
        QString query;
        std::optional<QString> id;
    };
    // Queries are trimmed and compared without regard to case, against the full name, the aliases
    // and single words of the name. "mar" is just the start of "Mara", so it finds nothing.
    const Case cases[] = {
        {"name padded in another case", QStringLiteral("  mara QUINN "), mara},
        {"alias", QStringLiteral("red"), mara},
        {"one word of the name", QStringLiteral("quinn"), mara},
        {"word of a place", QStringLiteral("well"), well},
        {"part of a word", QStringLiteral("mar"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<CodexEntry> found = await(plan.findByName(c.query));
        EXPECT_EQ(found ? std::optional<QString>(found->id) : std::nullopt, c.id);
    }
    // A name or alias match wins over a word of another entry's name.
    const QString red = await(plan.createCodexEntry(QStringLiteral("character"), QStringLiteral("Quinn")));
    EXPECT_EQ(await(plan.findByName(QStringLiteral("Quinn")))->id, red);

    await(plan.deleteCodexEntry(well));
    EXPECT_EQ(newestNote(), QStringLiteral("Delete a character or place"));
    // Three entries had been created, so the two characters are left.
    EXPECT_EQ(await(plan.codex()).size(), 2);
}

TEST_F(PlanRepositoryTest, SpreadColoursGoesRoundThePalette)
{
    await(plan.spreadCharacterColors());
    EXPECT_EQ(snapshotCount(), 0);   // no characters, no snapshot

    // Numbers are padded to two digits so that text order equals number order; unpadded, "c2"
    // would sort after "c12". All start with the same colour, so a spread that did nothing would
    // fail.
    for (int i = 0; i < 13; ++i)
        folder().writeCodexEntry(CodexEntry{QStringLiteral("c%1").arg(i, 2, 10, QChar(u'0')), QStringLiteral("character"),
                                            QStringLiteral("Person %1").arg(i, 2, 10, QChar(u'0')), {}, false, {},
                                            format::characterPalette[5], {}, {}});
    await(plan.spreadCharacterColors());
    EXPECT_EQ(newestNote(), QStringLiteral("Character colours"));
    const QList<CodexEntry> entries = await(plan.codex());
    ASSERT_EQ(entries.size(), 13);
    // Thirteen characters share twelve colours: indexes 0 to 11 take one each, and index 12 gives
    // 12 % 12 = 0, the first colour again.
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(entries[i].color, format::characterPalette[i % 12]) << i;
    // One spread sends one signal for all thirteen entries. The earlier call without characters
    // sent none, nor did the direct writes to the folder.
    EXPECT_EQ(planSignals, 1);
}

TEST_F(PlanRepositoryTest, AnUnreadableCodexFileIsSkippedNamedAndNeverRewritten)
{
    const QByteArray bad = "Just a note about Mara, with no header.\n";
    folder().backend().write(QStringLiteral("codex/stray.md"), bad);
    const QString mara = await(plan.createCodexEntry(QStringLiteral("character"), QStringLiteral("Mara")));

    const QList<CodexEntry> entries = await(plan.codex());
    // The unreadable file costs just its own entry, and the readable one is still returned.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].id, mara);
    ASSERT_EQ(plan.codexProblems().size(), 1);
    EXPECT_TRUE(plan.codexProblems()[0].startsWith(QStringLiteral("Skipped the codex file \u201Ccodex/stray.md\u201D")))
        << plan.codexProblems()[0].toStdString();

    EXPECT_EQ(await(plan.findByName(QStringLiteral("mara")))->id, mara);
    // Spreading the colours rewrites character files, so this is where a file that could not be
    // read might be overwritten.
    await(plan.spreadCharacterColors());
    EXPECT_EQ(bytes(QStringLiteral("codex/stray.md")), bad);

    // Once mended, the problem is gone at the next read.
    folder().backend().remove(QStringLiteral("codex/stray.md"));
    // The problem list is renewed by reading the codex, so this read must come before the check.
    await(plan.codex());
    EXPECT_TRUE(plan.codexProblems().isEmpty());
}

TEST_F(PlanRepositoryTest, SavingTheMindMapSnapshotsWithTheCallersNoteAndNoSignal)
{
    // A project without a saved mind map gives no value and no error.
    EXPECT_EQ(await(plan.mindMap()), std::nullopt);
    format::MindMapNode root;
    root.id = QStringLiteral("m0000001");
    root.text = QStringLiteral("The Long Rain");
    await(plan.saveMindMap(root, QStringLiteral("Add idea")));
    // The snapshot carries the note passed by the caller, unlike the codex and note edits, where
    // the repository words it.
    EXPECT_EQ(newestNote(), QStringLiteral("Add idea"));
    EXPECT_EQ(await(plan.mindMap()), root);
    EXPECT_EQ(planSignals, 0);
}

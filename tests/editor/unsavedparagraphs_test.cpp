// What the holder follows per change from the nodes it touched (whether the
// text differs from the saved one, the word count, the script's pages and
// elements) must equal what the whole document gives afresh, through runs of
// random edits, undos, redos and saves: edits that come back to the saved
// text, moves of paragraphs, the first and last paragraphs removed.
#include "editortesting.h"

#include "editor/documentmapping.h"
#include "editor/scriptops.h"
#include "editor/unsavedparagraphs.h"
#include "format/ids.h"

#include <QRandomGenerator>

using namespace Qt::StringLiterals;
using namespace tolvi::editor;
using namespace tolvi::editor::testing;
namespace fmt = tolvi::format;

namespace {

const QString sep = u"\u2042"_s;

struct Start
{
    const char *name;
    QStringList texts; // one paragraph each
    bool repeatedId;   // the last two paragraphs share an id
};

// Follows one editor the way the holder does: every node a change names is
// touched until the next look.
struct Follower
{
    std::shared_ptr<kit::Editor> editor;
    EditorOps ops;
    DocumentMapping mapping{sep};
    UnsavedParagraphs unsaved;
    QSet<QString> touched;
    QSet<QString> unassigned;
    fmt::DocumentText saved;
    bool followed = false;

    explicit Follower(kit::Document document)
        : editor(EditorOps::createEditor(std::move(document))), ops(editor, sep)
    {
        editor->addListener([this](const QList<kit::ChangeEvent> &changes) {
            for (const kit::ChangeEvent &c : changes) {
                if (!c.isSelectionOrComposing() && c.kind != kit::ChangeEvent::Kind::DocumentReset) {
                    touched.insert(c.nodeId);
                    unassigned.insert(c.nodeId);
                }
            }
        });
        saved = mapping.fromEditor(editor->document());
    }
};

kit::Document startDocument(const Start &start)
{
    QList<kit::Node> nodes;
    for (int i = 0; i < start.texts.size(); ++i) {
        const bool repeat = start.repeatedId && i == start.texts.size() - 1;
        nodes.append(kit::Node::paragraph(repeat ? nodes.last().id : u"p%1p%1"_s.arg(i), kit::AttributedText(start.texts[i])));
    }
    return kit::Document(nodes);
}

// One random edit of the kinds a writer makes; some undo what the one before did
// by hand (a letter typed and deleted, Enter and then Backspace).
void randomEdit(Follower &f, QRandomGenerator &random, int step)
{
    kit::Editor &editor = *f.editor;
    const kit::Document &d = editor.document();
    const int n = d.nodeCount();
    const auto nodeAt = [&](int i) -> const kit::Node & { return d.nodeAt(std::clamp(i, 0, n - 1)); };
    const kit::Node &node = nodeAt(int(random.bounded(n)));
    const int offset = int(random.bounded(node.text.length() + 1));
    const QString id = node.id;
    switch (random.bounded(9)) {
    case 0: // a letter typed, deleted at the next step
        editor.execute(std::make_shared<const kit::InsertTextRequest>(kit::DocumentPosition::text(id, offset), u"x"_s));
        editor.execute(std::make_shared<const kit::DeleteContentRequest>(
            kit::DocumentRange{kit::DocumentPosition::text(id, offset), kit::DocumentPosition::text(id, offset + 1)}));
        break;
    case 1: { // Enter, then Backspace at the same place
        const QString newId = step % 2 ? fmt::newParagraphId(d.nodeIds()) : u"made:%1"_s.arg(step);
        editor.execute(std::make_shared<const kit::SplitParagraphRequest>(id, offset, newId, false));
        editor.execute(std::make_shared<const kit::DeleteContentRequest>(
            kit::DocumentRange{kit::DocumentPosition::text(id, offset), kit::DocumentPosition::text(newId, 0)}));
        break;
    }
    case 2: // a split that stays
        editor.execute(std::make_shared<const kit::SplitParagraphRequest>(
            id, offset, fmt::newParagraphId(d.nodeIds()), random.bounded(2) == 0));
        break;
    case 3: { // a delete that may cross paragraphs, the first or the last
        const int a = d.indexOf(id);
        const kit::Node &other = nodeAt(a + int(random.bounded(3)));
        editor.execute(std::make_shared<const kit::DeleteContentRequest>(kit::DocumentRange{
            kit::DocumentPosition::text(id, offset),
            kit::DocumentPosition::text(other.id, other.id == id ? node.text.length() : int(random.bounded(other.text.length() + 1)))}));
        break;
    }
    case 4: // a word typed
        editor.execute(
            std::make_shared<const kit::InsertTextRequest>(kit::DocumentPosition::text(id, offset), u" tide "_s));
        break;
    case 5: // a paragraph's element changed
        editor.execute(std::make_shared<const kit::ChangeParagraphBlockTypeRequest>(
            id, kit::Attribution::named(random.bounded(2) ? u"dialogue"_s : u"paragraph"_s)));
        break;
    case 6: // a paragraph moved down past the next, keeping its id: cut, then put after it
        if (const int a = d.indexOf(id); a > 0 && a < n - 1) {
            const kit::Node before = d.nodeAt(a - 1);
            const kit::Node below = d.nodeAt(a + 1);
            const QString text = node.text.text();
            editor.execute(std::make_shared<const kit::DeleteContentRequest>(
                kit::DocumentRange{kit::DocumentPosition::text(before.id, before.text.length()),
                                   kit::DocumentPosition::text(id, int(text.size()))}));
            editor.execute(std::make_shared<const kit::SplitParagraphRequest>(below.id, below.text.length(), id, false));
            editor.execute(std::make_shared<const kit::InsertTextRequest>(kit::DocumentPosition::text(id, 0), text));
        }
        break;
    case 7:
        editor.undo();
        break;
    case 8:
        editor.redo();
        break;
    }
}

} // namespace

TEST(UnsavedParagraphs, FollowingTheTouchedNodesGivesTheWholeDocumentsAnswers)
{
    const std::vector<Start> starts = {
        {"twelve paragraphs", {u"The road"_s, u"ran along"_s, u""_s, sep, u"the marsh where"_s, u"gulls"_s, u"turned"_s,
                               u"over grey"_s, u"water"_s, u"and she"_s, u"kept"_s, u"walking."_s},
         false},
        {"one paragraph", {u"Alone."_s}, false},
        {"two paragraphs sharing an id", {u"First"_s, u"second"_s, u"third"_s, u"fourth"_s}, true},
    };
    int clean = 0;
    for (const Start &start : starts) {
        for (const quint32 seed : {1u, 2u, 3u}) {
            Follower f(startDocument(start));
            QRandomGenerator random(seed);
            for (int step = 0; step < 400; ++step) {
                const std::string where = std::string(start.name) + ", seed " + std::to_string(seed) + ", step "
                                          + std::to_string(step) + "\n" + debugText(f.editor->document()).toStdString();
                if (random.bounded(4) == 0)
                    f.saved = f.mapping.fromEditor(f.editor->document());
                randomEdit(f, random, step);
                const QSet<QString> touched = std::exchange(f.touched, {});
                const QSet<QString> *followed = f.followed ? &touched : nullptr;
                f.followed = true;

                const kit::Document &d = f.editor->document();
                const bool differs = f.unsaved.differs(f.saved, d, f.mapping, followed);
                const fmt::DocumentText whole = f.mapping.fromEditor(d);
                ASSERT_EQ(differs, whole != f.saved) << where;
                clean += differs ? 0 : 1;

                EditorOps afresh(EditorOps::createEditor(d), sep);
                ASSERT_EQ(f.ops.wordCount(followed), afresh.wordCount()) << where;
                ASSERT_EQ(ScriptOps(f.ops).scriptPages(followed), ScriptOps(afresh).scriptPages()) << where;

                // The elements given from the touched nodes alone equal a pass over all.
                if (step % 3 == 0) {
                    ScriptOps(afresh).normaliseScriptElements();
                    ScriptOps(f.ops).normaliseScriptElements(step == 0 ? nullptr : &f.unassigned);
                    f.unassigned.clear();
                    ASSERT_EQ(f.editor->document(), afresh.document()) << where;
                }
            }
        }
    }
    // The runs came back to the saved text often enough to test that way too.
    EXPECT_GT(clean, 50);
}

namespace {

kit::DocumentPosition at(const kit::Editor &editor, const QString &id, int offset = -1)
{
    const kit::Node *node = editor.document().nodeById(id);
    return kit::DocumentPosition::text(id, offset < 0 && node ? node->text.length() : std::max(offset, 0));
}

void remove(kit::Editor &editor, const kit::DocumentPosition &from, const kit::DocumentPosition &to)
{
    editor.execute(std::make_shared<const kit::DeleteContentRequest>(kit::DocumentRange{from, to}));
}

// Paragraph "bbbb" taken out and put back after "cccc" under its own id, in one step.
void moveBAfterC(kit::Editor &editor)
{
    editor.startTransaction();
    remove(editor, at(editor, u"aaaa"_s), at(editor, u"bbbb"_s));
    editor.execute(std::make_shared<const kit::SplitParagraphRequest>(u"cccc"_s, 4, u"bbbb"_s, false));
    editor.execute(std::make_shared<const kit::InsertTextRequest>(at(editor, u"bbbb"_s, 0), u"Bees"_s));
    editor.endTransaction();
}

} // namespace

TEST(UnsavedParagraphs, ChangesThatLeaveTheNodeBeforeThemAsItWas)
{
    struct Case
    {
        const char *name;
        std::function<void(kit::Editor &)> edit;
    };
    const std::vector<Case> cases = {
        {"the second paragraph deleted whole",
         [](kit::Editor &e) { remove(e, at(e, u"aaaa"_s), at(e, u"bbbb"_s)); }},
        {"the first paragraph deleted whole",
         [](kit::Editor &e) { remove(e, at(e, u"aaaa"_s, 0), at(e, u"bbbb"_s, 0)); }},
        {"the last paragraph deleted whole", [](kit::Editor &e) { remove(e, at(e, u"cccc"_s), at(e, u"dddd"_s)); }},
        {"a paragraph moved under its own id", moveBAfterC},
        {"Enter at the end of a paragraph",
         [](kit::Editor &e) {
             e.execute(std::make_shared<const kit::SplitParagraphRequest>(u"bbbb"_s, 4, u"eeee"_s, false));
         }},
    };
    for (const Case &c : cases) {
        Follower f(kit::Document({kit::Node::paragraph(u"aaaa"_s, kit::AttributedText(u"Ants"_s)),
                                  kit::Node::paragraph(u"bbbb"_s, kit::AttributedText(u"Bees"_s)),
                                  kit::Node::paragraph(u"cccc"_s, kit::AttributedText(u"Cats"_s)),
                                  kit::Node::paragraph(u"dddd"_s, kit::AttributedText(u"Dogs"_s))}));
        const auto check = [&](const std::string &step, bool expected) {
            const QSet<QString> touched = std::exchange(f.touched, {});
            const QSet<QString> *followed = f.followed ? &touched : nullptr;
            f.followed = true;
            EXPECT_EQ(f.unsaved.differs(f.saved, f.editor->document(), f.mapping, followed), expected)
                << c.name << ", " << step;
            EditorOps afresh(EditorOps::createEditor(f.editor->document()), sep);
            EXPECT_EQ(f.ops.wordCount(followed), afresh.wordCount()) << c.name << ", " << step;
        };
        check("opened", false);
        c.edit(*f.editor);
        check("done", true);
        f.editor->undo();
        check("undone", false);
        f.editor->redo();
        check("redone", true);
        f.saved = f.mapping.fromEditor(f.editor->document());
        check("saved", false);
        f.editor->undo();
        check("undone after the save", true);
        f.editor->redo();
        check("redone after the save", false);
    }
}

// Screenshots of the on-screen editor in its main states, per theme: a prose
// scene (three heading levels, a scene break, a speaker-marked line, a spoken
// mark, a rendered stretch, the reading mark, live dictation text, an
// AI-written paragraph and a selection) and a screenplay page.
//   editor_view_shots <folder>

#include "../editorviewfixture.h"

#include "editor/attributions.h"
#include "editor/kit/ui/flowlayout.h"
#include "editor/ui/aimarkslayer.h"

#include <cstdio>

using namespace tolvi;
using namespace tolvi::editor;

namespace {

// The block type is stored as a named attribution in the node's metadata, not on its text.
kit::Node typed(const QString &id, const QString &type, const QString &text)
{
    return kit::Node::paragraph(id, kit::AttributedText(text), {{kit::blockTypeKey, kit::Attribution::named(type)}});
}

// Marks the first place where the part occurs. The part must be in the text, since a result of -1
// from indexOf is not handled. The end is the last marked character, hence the minus one: "Col du
// Lautaret" starts at 24 and has 15 characters, so the mark runs from 24 to 38.
kit::Node marked(const QString &id, const QString &text, const QString &part, const kit::Attribution &a)
{
    kit::AttributedText t(text);
    const int at = int(text.indexOf(part));
    t.addAttribution(a, at, at + int(part.size()) - 1);
    return kit::Node::paragraph(id, t);
}

// The ids and lengths matter to main, which puts the AI mark on p5, selects 7 to 27 in p4 and
// places the caret at 10 in p3. Changing those paragraphs means checking these uses.
QList<kit::Node> prose()
{
    kit::AttributedText both(QStringLiteral("“Mind the ice,” Marta said, and the lamp swung once."));
    both.addAttribution(SpeakerAttribution::make(QStringLiteral("c1"), 0xFFB5402A), 0, 15);
    both.addAttribution(SpokenAttribution::make(QStringLiteral("MAR-ta"), {}), 17, 21);
    kit::AttributedText rendered(QStringLiteral("The road ran white to the pass. Snow had come early; the pines stood in it to their knees."));
    // The first stretch ends on the full stop at 30 and the second begins right after it, so two
    // different rendered values meet. The reading mark lies within the second stretch, which shows
    // the two marks overlapping.
    rendered.addAttribution(renderedAttribution(0), 0, 30);
    rendered.addAttribution(renderedAttribution(1), 31, 88);
    rendered.addAttribution(readingAttribution(), 31, 50);
    kit::AttributedText partial(QStringLiteral("She counted the posts as they passed and lost count"));
    partial.addAttribution(partialAttribution(), 38, 50);
    kit::AttributedText styled(QStringLiteral("Nobody had walked it since the thaw, and nobody would now."));
    // Both ends are counted in: 0 to 5 covers the six letters of "Nobody".
    styled.addAttribution(kit::Attribution::named(names::italics), 0, 5);
    styled.addAttribution(kit::Attribution::named(names::bold), 46, 48);
    return {
        typed(QStringLiteral("h1"), QStringLiteral("header1"), QStringLiteral("Winter Road")),
        typed(QStringLiteral("h2"), QStringLiteral("header2"), QStringLiteral("Part One: The Pass")),
        typed(QStringLiteral("h3"), QStringLiteral("header3"), QStringLiteral("Morning")),
        kit::Node::paragraph(QStringLiteral("p1"), rendered),
        kit::Node::paragraph(QStringLiteral("p2"), both),
        marked(QStringLiteral("p3"), QStringLiteral("He read the sign aloud: Col du Lautaret."), QStringLiteral("Col du Lautaret"),
               SpokenAttribution::make(QStringLiteral("coll dew low-ta-ray"), {})),
        typed(QStringLiteral("sb"), QStringLiteral("sceneBreak"), QStringLiteral("#")),
        kit::Node::paragraph(QStringLiteral("p4"), styled),
        kit::Node::paragraph(QStringLiteral("p5"), kit::AttributedText(QStringLiteral(
            "The assistant's paragraph: the wind came down off the ridge in long grey sheets, and the world narrowed to the few metres of road in front of them."))),
        kit::Node::paragraph(QStringLiteral("p6"), partial),
    };
}

// Here s5 has two uses in main: it carries the AI mark and also the selection from 7 to 27, so it
// must stay at least that long.
QList<kit::Node> screenplay()
{
    return {
        typed(QStringLiteral("s1"), QStringLiteral("sceneHeading"), QStringLiteral("EXT. MOUNTAIN PASS - DAWN")),
        typed(QStringLiteral("s2"), QStringLiteral("action"), QStringLiteral("Snow. A bus labours up the switchbacks, chains rattling.")),
        typed(QStringLiteral("s3"), QStringLiteral("character"), QStringLiteral("MARTA")),
        typed(QStringLiteral("s4"), QStringLiteral("parenthetical"), QStringLiteral("(quietly)")),
        typed(QStringLiteral("s5"), QStringLiteral("dialogue"), QStringLiteral("Mind the ice. It's worse than it looks up here, and it looks bad.")),
        typed(QStringLiteral("s6"), QStringLiteral("character"), QStringLiteral("DRIVER")),
        typed(QStringLiteral("s7"), QStringLiteral("dialogue"), QStringLiteral("I've driven this road thirty winters.")),
        typed(QStringLiteral("s8"), QStringLiteral("shot"), QStringLiteral("CLOSE ON THE WHEEL")),
        typed(QStringLiteral("s9"), QStringLiteral("transition"), QStringLiteral("CUT TO:")),
    };
}

// Several rounds, because handling one event can post another or start a short timer. The waits
// add up to about 100 ms; anything slower may not have happened when this returns.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
}

} // namespace

// Returns 2 when the folder argument or the fonts are missing, 1 when a picture could not be
// saved, and otherwise 0. A full run writes six pictures: four from the theme and document pairs,
// the narrow one and the long paragraph.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2 || !test::registerEditorFonts()) {
        std::fprintf(stderr, "usage: editor_view_shots <folder> (the shipped fonts must be built)\n");
        return 2;
    }
    // The folder is not created here; if it does not exist, the saves fail and are reported one by
    // one.
    const QString out = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    for (const auto kind : {shell::TolviThemeKind::Paper, shell::TolviThemeKind::Dark}) {
        // Applied before the window is built, so its widgets start out under this theme.
        shell::applyTheme(app, shell::buildTheme(kind));
        const shell::TolviColors &c = shell::TolviColors::of(kind);
        const char *theme = kind == shell::TolviThemeKind::Paper ? "paper" : "dark";
        for (const bool script : {false, true}) {
            QWidget window;
            auto *layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            // Owned by the window through Qt's parent link, so it goes when the window leaves
            // scope at the end of each round.
            auto *view = new EditorView(&window);
            layout->addWidget(view);
            view->setStylesheet(buildEditorStylesheet(c, script, true, 1.0), shell::tolviColor(c.primary, 0.22),
                                shell::tolviColor(c.accent), shell::tolviColor(c.background));
            view->setScript(script);
            auto ops = std::make_shared<EditorOps>(EditorOps::createEditor(kit::Document(script ? screenplay() : prose())),
                                                   QStringLiteral("#"));
            view->setEditor(ops);
            // Declared after the window, so it is destroyed first, while the view it was given
            // still exists.
            AiMarksLayer marks(view);
            marks.setMarks({script ? QStringLiteral("s5") : QStringLiteral("p5")}, shell::tolviColor(c.primary, 0.55));
            window.resize(980, script ? 760 : 1000);
            window.show();
            window.activateWindow();
            // Without a window manager the window may never be made active; the
            // shot is still worth taking, only the caret may be missing.
            if (!QTest::qWaitForWindowActive(&window))
                qWarning("the window did not become active; the caret may not show");
            view->setFocus();
            const QString first = script ? QStringLiteral("s5") : QStringLiteral("p4");
            // Set through the engine rather than by mouse, so it does not depend on fonts or
            // layout. Selection offsets lie between characters, unlike the mark ranges above: 7 to
            // 27 in p4 takes the 20 characters "had walked it since ".
            ops->editor().execute(std::make_shared<const kit::ChangeSelectionRequest>(
                kit::DocumentSelection{kit::DocumentPosition::text(first, 7), kit::DocumentPosition::text(first, 27)},
                kit::SelectionChangeType::ExpandSelection, kit::SelectionReason::UserInteraction));
            settle();
            const QString path = QStringLiteral("%1/editor-%2-%3.png").arg(out, QLatin1String(script ? "screenplay" : "prose"),
                                                                         QLatin1String(theme));
            // Renders the widget and its children into a pixmap rather than copying the screen, so
            // other windows on top do not show up.
            const bool saved = window.grab().save(path);
            std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
            // One failed save keeps the final result false, but the remaining pictures are still
            // tried.
            ok = ok && saved;
            // Reuses the window of the first round, after its normal picture is saved, because the
            // steps below change the caret, the composition and the size.
            if (!script && kind == shell::TolviThemeKind::Paper) {
                // The caret, a narrow window and a preedit.
                ops->placeCaret(kit::DocumentPosition::text(QStringLiteral("p3"), 10));
                // No commit follows, so the composition is still open when the picture is taken.
                QInputMethodEvent pre(QStringLiteral("にほ"), {});
                QApplication::sendEvent(view, &pre);
                window.resize(360, 700);
                // The new width wraps the text afresh, so the events have to run again before the
                // grab.
                settle();
                const QString narrow = QStringLiteral("%1/editor-prose-narrow-preedit.png").arg(out);
                const bool s2 = window.grab().save(narrow);
                std::printf("%s %s\n", s2 ? "wrote" : "could not write", qPrintable(narrow));
                ok = ok && s2;
            }
        }
    }
    {
        // A paragraph long enough to be laid out in pieces, scrolled to its
        // middle, with marks, a selection over a piece's edge and the caret.
        shell::applyTheme(app, shell::buildTheme(shell::TolviThemeKind::Paper));
        // The loop ended on the dark theme; these colours go with the paper theme that was just
        // applied again.
        const shell::TolviColors &c = shell::TolviColors::of(shell::TolviThemeKind::Paper);
        const QString sentence = QStringLiteral("The road ran white along the marsh, and the snow came on. ");
        // The sentence has 58 characters, so the paragraph comes to 87,000.
        kit::AttributedText text(sentence.repeated(1500));
        // The margin of 60 keeps the furthest mark, at + 40, inside the text. The first round
        // marks 0 to 25 and 30 to 40, the next 240 to 265 and 270 to 280. As 240 is not a multiple
        // of 58, the marks fall on different words.
        for (int at = 0; at + 60 < text.length(); at += 240) {
            text.addAttribution(SpeakerAttribution::make(QStringLiteral("c1"), 0xFFB5402A), at, at + 25);
            text.addAttribution(SpokenAttribution::make(QStringLiteral("em"), {}), at + 30, at + 40);
        }
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *view = new EditorView(&window);
        layout->addWidget(view);
        view->setStylesheet(buildEditorStylesheet(c, false, true, 1.0), shell::tolviColor(c.primary, 0.22),
                            shell::tolviColor(c.accent), shell::tolviColor(c.background));
        auto ops = std::make_shared<EditorOps>(
            EditorOps::createEditor(kit::Document({kit::Node::paragraph(QStringLiteral("p1"), text)})), QStringLiteral("#"));
        view->setEditor(ops);
        window.resize(980, 760);
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            qWarning("the window did not become active; the caret may not show");
        view->setFocus();
        // The pieces and their lines are read next and depend on the width, so the resize must
        // have taken effect first.
        settle();
        // The cast is unchecked and relies on the view's document using a FlowLayout. Index 2 is
        // the third piece, so the paragraph must be long enough to give at least three.
        const FlowLayout::Part piece =
            static_cast<FlowLayout *>(view->document()->documentLayout())->parts(view->document()->firstBlock()).at(2);
        // A line's start counts from the beginning of its own layout, and the piece's offset turns
        // it into a place in the paragraph. An offset of 4000 and a line start of 120 would give
        // 4120.
        const int edge = piece.offset + piece.layout->lineAt(piece.firstLine).textStart();
        // Reaches 300 characters to each side, so the selection crosses from one piece into the
        // next. No scrolling is asked for here; the picture depends on the view following the
        // selection.
        ops->editor().execute(std::make_shared<const kit::ChangeSelectionRequest>(
            kit::DocumentSelection{kit::DocumentPosition::text(QStringLiteral("p1"), edge - 300),
                                   kit::DocumentPosition::text(QStringLiteral("p1"), edge + 300)},
            kit::SelectionChangeType::ExpandSelection, kit::SelectionReason::UserInteraction));
        settle();
        const QString path = QStringLiteral("%1/editor-prose-long-paragraph.png").arg(out);
        const bool saved = window.grab().save(path);
        std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
        ok = ok && saved;
    }
    // False if even one of the saves above failed.
    return ok ? 0 : 1;
}

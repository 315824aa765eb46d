/*
 * Plays a pseudo-random run of actions against one view and its engine, and stops at the first
 * step where the two disagree. One generator supplies the choice of action and its details, so
 * adding, dropping or reordering a draw changes what a given seed plays from there on. Each step
 * acts, calls the optional hook, logs the action and only then compares. The view, the ops and the
 * undo callback have to be set before the run, and the view must already be showing the document
 * the ops edit.
 */
#pragma once

// A seeded random mix of everything that changes the document or the
// selection, through the view's input and from outside it; after each action
// the mirror must equal the engine, and no keyboard edit may leave a lone
// surrogate in the engine. A divergence prints the actions that led to it.

#include "editorviewfixture.h"

#include "editor/attributions.h"
#include "editor/flatview.h"
#include "editor/kit/document.h"
#include "editor/systemrequests.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QRandomGenerator>

#include <functional>

namespace tolvi::test {

// Walks the UTF-16 units of each node. The units D83D DE00 pass as a pair, while DE00 D83D is
// reported at its first unit.
inline bool hasLoneSurrogate(const kit::Document &doc)
{
    for (const kit::Node &n : doc.nodes()) {
        const QString &t = n.text.text();
        for (qsizetype i = 0; i < t.size(); ++i) {
            // The bound on i + 1 keeps the look-ahead inside the text. A high surrogate in last
            // place therefore falls to the branch below and counts as lone.
            if (t.at(i).isHighSurrogate() && i + 1 < t.size() && t.at(i + 1).isLowSurrogate())
                ++i;
            else if (t.at(i).isSurrogate())
                return true;
        }
    }
    return false;
}

struct RandomScript
{
    // Not owned, and used without a null check, so it must outlive the run.
    EditorView *view = nullptr;
    std::shared_ptr<EditorOps> ops;
    // How undo and redo are asked for.
    std::function<void(bool redo)> undoRedo;
    // Runs after every action, before the check (a holder's clock, say).
    std::function<void(int step)> between;
    quint32 seed = 38;
    int steps = 5000;

    // Failure is reported through ADD_FAILURE, which does not throw or end the calling test; a
    // caller that must stop has to check for it.
    void run() const
    {
        QRandomGenerator rng(seed);
        QStringList log;
        const QStringList pastes = {QStringLiteral("one\ntwo"), QStringLiteral("a\r\nb"), QStringLiteral("x\u2028y"),
                                    QStringLiteral("plain")};
        const auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(view, k, mods); };
        for (int step = 0; step < steps; ++step) {
            // Draws 0 to 15. Typing holds two of the sixteen values, and 15 reaches the default
            // branch.
            const int action = rng.bounded(16);
            QString what;
            switch (action) {
            case 0:
            case 1:
                what = QStringLiteral("type");
                typeText(view,
                         QString(QChar(u'a' + rng.bounded(26))) + (rng.bounded(4) == 0 ? QStringLiteral(" \"") : QString()));
                break;
            case 2:
                what = QStringLiteral("enter");
                key(Qt::Key_Return);
                break;
            case 3:
                what = QStringLiteral("backspace");
                key(Qt::Key_Backspace);
                break;
            case 4:
                what = QStringLiteral("delete");
                key(Qt::Key_Delete);
                break;
            case 5: {
                // The bound in the next line must stay equal to the length of this array.
                static const Qt::Key keys[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Home, Qt::Key_End};
                const Qt::Key k = keys[rng.bounded(6)];
                what = QStringLiteral("shift arrow %1").arg(int(k));
                key(k, Qt::ShiftModifier);
                break;
            }
            case 6: {
                static const Qt::Key keys[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Home, Qt::Key_End};
                const Qt::Key k = keys[rng.bounded(6)];
                what = QStringLiteral("arrow %1").arg(int(k));
                key(k, rng.bounded(2) ? Qt::ControlModifier : Qt::NoModifier);
                break;
            }
            case 7: {
                const QString p = pastes[rng.bounded(pastes.size())];
                what = QStringLiteral("paste ") + p;
                // The paste reads the clipboard, so the text has to be there before Ctrl+V is
                // sent. Whatever the clipboard held is replaced.
                QGuiApplication::clipboard()->setText(p);
                key(Qt::Key_V, Qt::ControlModifier);
                break;
            }
            case 8: {
                const QPoint at(rng.bounded(view->viewport()->width()), rng.bounded(view->viewport()->height()));
                what = QStringLiteral("click %1,%2").arg(at.x()).arg(at.y());
                QTest::mouseClick(view->viewport(), Qt::LeftButton,
                                  rng.bounded(3) == 0 ? Qt::ShiftModifier : Qt::KeyboardModifiers(), at);
                break;
            }
            case 9: {
                what = QStringLiteral("preedit and commit");
                // The second event has an empty preedit and a commit string, so it ends the
                // composition. Both are sent within one step, so the comparison sees the state
                // after the commit and not the one during composition.
                QInputMethodEvent pre(QStringLiteral("かな"), {});
                QApplication::sendEvent(view, &pre);
                QInputMethodEvent commit;
                commit.setCommitString(QStringLiteral("仮名"));
                QApplication::sendEvent(view, &commit);
                break;
            }
            case 10:
                what = QStringLiteral("undo");
                // The callback is called unchecked here and for redo; an empty std::function would
                // throw.
                undoRedo(false);
                break;
            case 11:
                what = QStringLiteral("redo");
                undoRedo(true);
                break;
            case 12: {
                const kit::Node &n = ops->document().nodeAt(rng.bounded(ops->document().nodeCount()));
                what = QStringLiteral("speaker on ") + n.id;
                // The end is capped by the text: a length of 3 gives 0 to 3, and an empty
                // paragraph gives 0 to 0.
                ops->editor().execute(std::make_shared<const SetSpeakerRequest>(
                    n.id, 0, std::min(5, n.text.length()), SpeakerAttribution::make(QStringLiteral("c1"), 0xFF2E7D32)));
                break;
            }
            case 13: {
                what = QStringLiteral("rendered marks");
                QList<RenderedSpan> spans;
                const kit::Node &n = ops->document().nodeAt(rng.bounded(ops->document().nodeCount()));
                // A length of 7 gives a span from 0 to 3. With two characters or fewer the list
                // stays empty and the request is still sent.
                if (n.text.length() > 2)
                    spans.append({n.id, 0, n.text.length() / 2, int(rng.bounded(2))});
                ops->editor().execute(std::make_shared<const SetRenderedRequest>(spans));
                break;
            }
            case 14: {
                what = QStringLiteral("applyFlat insert");
                const FlatView flat = ops->flatten();
                // The extra one lets the insertion fall at the very end: a flat text of 10 gives
                // places 0 to 10.
                const int at = rng.bounded(int(flat.text.size()) + 1);
                QString t = flat.text;
                t.insert(at, QStringLiteral("zz\nq"));
                // The inserted text is four characters long, so at + 4 is the place just behind
                // it. The flattened text from before the insertion goes along with the changed
                // one.
                ops->applyFlat(flat, t, at + 4);
                break;
            }
            default:
                what = QStringLiteral("bold");
                key(Qt::Key_B, Qt::ControlModifier);
                break;
            }
            if (between)
                between(step);
            // Logged before the check, so the action that broke the match is the last one printed.
            log.append(QStringLiteral("%1: %2").arg(step).arg(what));
            const ::testing::AssertionResult same = mirrorMatches(*view, *ops);
            if (!same || hasLoneSurrogate(ops->document())) {
                // Prints at most the last 30 actions: a log of 100 starts at entry 70, a log of 12
                // at entry 0.
                ADD_FAILURE() << (same ? "a lone surrogate in the engine" : same.message())
                              << "\nafter:\n" << log.mid(std::max(0, int(log.size()) - 30)).join(u'\n').toStdString()
                              << "\nengine:\n" << kit::debugText(ops->document()).toStdString();
                // Once the two have parted, later mismatches would only echo this one.
                return;
            }
        }
    }
};

} // namespace tolvi::test

#pragma once

#include "common/state/subscription.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QWidget;

namespace tolvi::narration {
class ReadAloudCubitPort;
}

namespace tolvi::editor {

class EditorBloc;
class EditorOps;

// Reading the open document aloud as the Write screen drives it: one toggle
// for the read button and the overflow entry (a start while nothing is read,
// else a stop), and the stops of the screen's keys, its tab and typing.
//
// A start reads the editor holder's document from the caret. A document with
// nothing to read, or a reading that fails (its voice cannot speak), ends
// with a snack bar that says so; the reading holder leaves no mark behind
// then. While a reading started here runs, any change of the text (typing,
// a paste, an undo) stops it; the reading mark's own moves do not.
//
// The reader and the editor holder are found through the Providers of
// `context`, which must already sit in the window that holds them; the
// toggle is a child of `context`. Without a reader it reads nothing. UI
// thread only.
class ReadAloudToggle : public QObject
{
    Q_OBJECT
public:
    explicit ReadAloudToggle(QWidget *context);
    ~ReadAloudToggle() override;

    // The toggle held by `widget` or its nearest ancestor that holds one
    // (as a direct child), or null.
    static ReadAloudToggle *of(const QWidget *widget);

    bool hasReader() const { return m_reader != nullptr; }
    // A reading is under way, wherever it was started, or one started here
    // is still getting ready (its voices and pronunciations load first).
    bool isReading() const { return m_shown; }
    // A reading started here is under way.
    bool readsHere() const { return m_own != nullptr; }

    void toggle();
    void start();
    // Ends whatever reading is under way.
    void stop();
    // Ends the reading started here, when one runs; readings started
    // elsewhere (pages from the Contents tab) go on.
    void stopOwn();

signals:
    void readingChanged(bool reading);

private:
    static QCoro::Task<void> read(QPointer<ReadAloudToggle> self, QPointer<QWidget> context,
                                narration::ReadAloudCubitPort *reader, std::shared_ptr<EditorOps> ops, QString docId,
                                QString title, int run);
    void follow(const std::shared_ptr<EditorOps> &ops);
    void unfollow();
    void setReading(bool reading);

    QWidget *m_context = nullptr;
    narration::ReadAloudCubitPort *m_reader = nullptr;
    EditorBloc *m_bloc = nullptr;
    Subscription m_readingSub;
    bool m_reading = false; // as the reader publishes it
    bool m_shown = false;   // as isReading() gives it
    // The document of the reading started here while it runs, and the
    // listener that stops it on an edit.
    std::shared_ptr<EditorOps> m_own;
    int m_editListener = -1;
    int m_run = 0;
};

} // namespace tolvi::editor

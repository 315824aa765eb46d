#pragma once

#include "common/state/subscription.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::editor {
class EditorOps;
}

namespace tolvi::narration {

// One page to read: its stand-alone editor operations and its document id.
struct ReadAloudPage
{
    std::shared_ptr<editor::EditorOps> ops;
    QString docId;
};

// Loads one page when its turn comes; nothing when the page cannot be read.
using PageLoader = std::function<QCoro::Task<std::optional<ReadAloudPage>>()>;

// Reading aloud as the Contents tab starts it and the Write screen's
// dialogs try a text with it.
class ReadAloudCubitPort
{
public:
    virtual ~ReadAloudCubitPort() = default;

    // Starts a new reading that runs the loaders in order, one at a time,
    // skips a page that gives nothing and reads each other page from its
    // start before loading the next. A newer reading, a stop or closing the
    // holder ends it.
    virtual QCoro::Task<void> playPages(QList<PageLoader> loaders, QString title) = 0;
    // Speaks a short text with the narrator's voice after stopping what it
    // was saying; a blank text does nothing.
    virtual void say(QString text) = 0;
    // Starts reading an open document aloud from its editor, id and title:
    // from the caret's paragraph, or from its start with `fromCaret` off.
    // Completes when the reading ends, is stopped or is superseded. A holder
    // that cannot read documents yet keeps this one, which reads nothing.
    virtual QCoro::Task<void> playDocument(std::shared_ptr<editor::EditorOps> ops, QString docId, QString title,
                                           bool fromCaret = true)
    {
        (void)ops;
        (void)docId;
        (void)title;
        (void)fromCaret;
        co_return;
    }
    // The reading rate, clamped to 1.0 to 3.0; it applies from the next
    // sentence. A holder that cannot read yet keeps nothing.
    virtual void setRate(double rate) { (void)rate; }
    // Whether a reading is under way now, and a listener told it again at
    // every change of what the holder shows (so at least whenever it
    // changes). A holder that cannot read documents yet never reads.
    virtual bool isReading() const { return false; }
    virtual Subscription listenReading(std::function<void(bool reading)> listener)
    {
        (void)listener;
        return {};
    }
    // Ends every reading under way and stops its voices; clears the reading
    // mark of the document whose editor is given.
    virtual QCoro::Task<void> stop(std::shared_ptr<editor::EditorOps> ops = nullptr)
    {
        (void)ops;
        co_return;
    }
};

} // namespace tolvi::narration

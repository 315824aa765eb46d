#pragma once

#include "changeevent.h"
#include "composer.h"
#include "document.h"

#include <QList>

#include <functional>
#include <memory>

namespace tolvi::editor::kit {

class Editor;

// What a caller asks for. Requests are immutable values; handlers turn them
// into commands.
class EditRequest
{
public:
    virtual ~EditRequest() = default;
};
using RequestPtr = std::shared_ptr<const EditRequest>;

struct EditContext
{
    Document &document;
    Composer &composer;
};

class CommandExecutor
{
public:
    virtual ~CommandExecutor() = default;
    // Runs a further command inside the same transaction; it is recorded too.
    virtual void executeCommand(const std::shared_ptr<const class EditCommand> &command) = 0;
    // All events of one command in one call.
    virtual void logChanges(const QList<ChangeEvent> &changes) = 0;
};

enum class HistoryBehavior { Undoable, NonHistorical };

// A change of the document or composer. Undo replays commands from a
// checkpoint, so execute must give the same result every time it runs on the
// same document and composer: everything it needs is fixed when it is made.
class EditCommand
{
public:
    virtual ~EditCommand() = default;
    virtual void execute(EditContext &context, CommandExecutor &executor) const = 0;
    // NonHistorical commands are not replayed after an undo.
    virtual HistoryBehavior historyBehavior() const { return HistoryBehavior::Undoable; }
};
using CommandPtr = std::shared_ptr<const EditCommand>;

// The first handler that returns a command wins; null passes the request on.
using RequestHandler = std::function<CommandPtr(Editor &, const EditRequest &)>;

// Runs when a transaction ends, with every change of it so far; requests it
// executes on the editor belong to that transaction.
class EditReaction
{
public:
    virtual ~EditReaction() = default;
    virtual void react(EditContext &context, Editor &editor, const QList<ChangeEvent> &changes) const = 0;
};
using ReactionPtr = std::shared_ptr<const EditReaction>;

template<class Request, class... Args>
RequestPtr request(Args &&...args)
{
    return std::make_shared<const Request>(Request{std::forward<Args>(args)...});
}

} // namespace tolvi::editor::kit

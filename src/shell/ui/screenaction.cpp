/*
 * Runs a screen's asynchronous work and turns its exceptions into a notice, so the awaiting caller
 * gets a plain true or false.
 */
#include "shell/ui/screenaction.h"

#include "common/errors.h"
#include "common/text/utf8.h"
#include "shell/ui/snackbar.h"

#include <QPointer>
#include <QWidget>

#include <optional>

using namespace Qt::StringLiterals;

namespace tolvi::shell {

QString failureSentence(const std::exception &error)
{
    if (const auto *user = dynamic_cast<const UserError *>(&error))
        return user->message();
    return u"That didn't work; try again. ("_s + text::decodeUtf8Lenient(QByteArrayView(error.what())) + u')';
}

void showNotice(QWidget *context, const QString &text, const QString &key)
{
    SnackBarContent content;
    content.text = text;
    content.key = key;
    SnackBarArea::of(context).show(std::move(content));
}

namespace {

QString failureKey()
{
    return u"action.failed"_s;
}

} // namespace

QCoro::Task<bool> runGuarded(QWidget *context, std::function<QCoro::Task<void>()> work)
{
    // Taken before the wait: the screen behind `context` may be gone when the work ends, and
    // QPointer turns null if the window goes too.
    QPointer<QWidget> window = context->window();
    std::optional<QString> failure;
    try {
        // Called inside the try, so a throw before the first suspension is caught too.
        auto running = work();
        co_await running;
    } catch (const std::exception &e) {
        failure = failureSentence(e);
    }
    if (!failure)
        co_return true;
    if (window)
        showNotice(window, *failure, failureKey());
    co_return false;
}

} // namespace tolvi::shell

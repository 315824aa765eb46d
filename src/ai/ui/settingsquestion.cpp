/*
 * Puts up a passing message over a window and takes it down by a clock, and asks a screen's
 * yes-or-no question as a task that yields the answer.
 */
#include "settingsquestion.h"

#include "common/clock.h"
#include "shell/ui/questiondialog.h"
#include "shell/ui/snackbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvi::ai {

void showSavedMessage(QWidget *context, const QString &text, const QString &key, Clock &clock)
{
    using namespace std::chrono_literals;
    shell::SnackBarContent content;
    content.text = text;
    content.key = key;
    content.persistent = true;
    shell::SnackBarArea &area = shell::SnackBarArea::of(context);
    area.show(std::move(content));
    // The window's area keeps the time, so the message goes after its
    // screen has gone too.
    QPointer<shell::SnackBar> shown = area.current();
    clock.singleShot(4s, &area, [area = &area, shown] {
        // QPointer turns null once the bar is deleted, and the comparison fails when another
        // message has taken its place, so a later message is not cut short by this timer.
        if (shown && area->current() == shown)
            area->hideCurrent();
    });
}

QCoro::Task<bool> askLeaveWithoutSaving(QWidget *context)
{
    auto asking = shell::askQuestion(context, QStringLiteral("leave.question"), QStringLiteral("Leave without saving?"),
                                     QString(), QStringLiteral("Keep editing"), QStringLiteral("Discard changes"));
    const bool leave = co_await asking;
    co_return leave;
}

} // namespace tolvi::ai

#pragma once

#include "common/state/subscription.h"
#include "contents/historycubit.h"
#include "shell/ui/modalhost.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tolvi {
class Providers;
}
namespace tolvi::data {
class ProjectSession;
}
namespace tolvi::shell {
class Spinner;
} // namespace tolvi::shell

namespace tolvi::contents::ui {

// "Snapshots", or "History of <title>" / "this note" / "this document".
QString historyTitle(const std::optional<QString> &doc, const data::ProjectSession &session);
// "Before: <note>" (or the reason in lower case) and, for the project's
// history, " · <n> files".
QString historySubtitle(const HistoryEntry &entry, bool ofDocument);

// One listed snapshot: its time, what it came before and its reason.
class HistoryRow : public QAbstractButton
{
    Q_OBJECT
public:
    HistoryRow(const HistoryEntry &entry, bool ofDocument, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

// The comparison sheet's content: it follows the holder until it closes.
class CompareView : public QWidget
{
    Q_OBJECT
public:
    CompareView(HistoryCubit &cubit, HistoryEntry entry, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    // Opens the sheet at its height cap whatever its lines' width.
    bool hasHeightForWidth() const override { return false; }

Q_SIGNALS:
    void restoreDone();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh(const HistoryState &state);
    // The list's background is the sheet's surface, in the theme in force.
    void paintSurface();

    HistoryCubit &m_cubit;
    HistoryEntry m_entry;
    QVBoxLayout *m_lines = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_scroll = nullptr;
    Subscription m_sub;
};

// The screen of "/history" and "/history?doc=<id>": the snapshots, their
// comparison with the current files, restore and its undo.
class HistoryScreen : public QWidget
{
    Q_OBJECT
public:
    HistoryScreen(data::ProjectSession &session, std::optional<QString> doc, editor::EditorDocumentPort &editor,
                  QWidget *parent = nullptr);
    ~HistoryScreen() override;

    HistoryCubit &cubit() { return *m_cubit; }
    // Rows made so far (they are made as the list scrolls).
    int rowsMade() const { return m_made; }
    // The open comparison sheet, if any.
    shell::BottomSheet *compareSheet() const { return m_sheet; }

    static constexpr int batch = 60;

private:
    void onState(const HistoryState &previous, const HistoryState &state);
    void rebuild(const HistoryState &state);
    void fillView();
    void addRows(int count);
    void showMessage(const HistoryMessage &message);
    void openCompare(int position);

    std::unique_ptr<HistoryCubit> m_cubit;
    HistoryState m_shown;
    shell::Spinner *m_spinner = nullptr;
    QLabel *m_empty = nullptr;
    QLabel *m_error = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    QLabel *m_header = nullptr;
    int m_made = 0;
    QPointer<shell::BottomSheet> m_sheet;
    Subscription m_sub;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The page of "/history"; while the root lacks the session or the editor it
// says so.
QWidget *makeHistoryPage(std::optional<QString> doc);

} // namespace tolvi::contents::ui

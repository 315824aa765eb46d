#pragma once

#include "scriv/importwording.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tolvi::scriv::ui {

// "1 document", "0 documents", "2 notes, comments and footnotes": the count
// and the word when the count is exactly 1, else the count and the plural
// (the word with "s" unless given).
QString _n(qint64 count, const QString &word, const std::optional<QString> &plural = std::nullopt);

// One line of the report that opens to show its notes: the first 200, each
// its title over its reason (and " · " and its path), then "…and N more".
// Space, Enter or a click opens and closes it. The entries are made when it
// first opens.
class ReportNotesLine : public QAbstractButton
{
    Q_OBJECT
public:
    ReportNotesLine(const QString &key, QChar icon, const QString &text, QList<ImportNote> notes,
                    QWidget *parent = nullptr);

    static constexpr int shownNotes = 200;

    bool isExpanded() const { return isChecked(); }
    // The entries below the line (empty until first opened).
    QWidget *entries() const { return m_entries; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Only the line itself toggles, not a click among its entries.
    bool hitButton(const QPoint &pos) const override;

private:
    void setExpanded(bool expanded);

    QList<ImportNote> m_notes;
    QWidget *m_header = nullptr;
    QLabel *m_chevron = nullptr;
    QWidget *m_entries = nullptr;
    QVBoxLayout *m_column = nullptr;
};

// What came across from Scrivener and what did not, for one import: the
// counts as lines, the lists of notes as lines that open, and "Done".
class ScrivenerReportSheet : public QWidget
{
    Q_OBJECT
public:
    explicit ScrivenerReportSheet(const ScrivImportReport &report, QWidget *parent = nullptr);

    // The whole content's height, so the sheet opens showing all of it where
    // the window allows (a scroll area alone hints at a fixed small size).
    QSize sizeHint() const override;

signals:
    void doneClicked();

private:
    QWidget *m_body = nullptr;
};

// Shows the report as a bottom sheet over `context`'s window, at most 85 % of
// its height and scrolling, with a drag handle; completes when it closes.
QCoro::Task<void> showScrivenerReportSheet(QWidget *context, ScrivImportReport report);

} // namespace tolvi::scriv::ui

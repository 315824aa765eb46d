#pragma once

#include "common/state/subscription.h"
#include "contents/findreplacecubit.h"
#include "common/theme/tolvicolors.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>

class QLabel;
class QListView;
class QPushButton;

namespace tolvi::data {
class ProjectSession;
}
namespace tolvi::editor {
class EditorBloc;
}
namespace tolvi::shell {
class ChoiceChip;
class SafeTextField;
class Spinner;
} // namespace tolvi::shell

namespace tolvi::contents::ui {

// The part of a paragraph a result row shows: up to 40 code units before the
// first match and 60 after it, widened so that no surrogate pair is cut.
struct SnippetParts
{
    bool matched = false;
    bool leading = false;    // "…" before: the window starts after the text's start
    QString before;
    QString match;
    QString after;
    bool trailing = false;   // "…" after: the window ends before the text's end
    bool operator==(const SnippetParts &) const = default;
};
SnippetParts snippetParts(const QString &text, const QString &query, const data::SearchOptions &options);
// The snippet as rich text: the match bold on `warning` (the whole text when
// nothing matches).
QString snippetHtml(const SnippetParts &parts, const QString &text, const shell::TolviColors &colors);

// "1 match in 1 document", "5 matches in 3 documents".
QString countLine(const QList<data::SearchHit> &hits);
// "No matches in this scene.", "No matches in draft.".
QString noMatchesLine(data::SearchScope scope);
// "Plan note", "Character or place", or nothing for a manuscript document.
QString documentKind(const data::SearchHit &hit);

// The rows of the results: per document a heading, then its hits.
class FindResultsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { KindRole = Qt::UserRole + 1, HitRole, DocIdRole };
    enum Kind { DocumentRow, HitRow };

    explicit FindResultsModel(QObject *parent = nullptr);
    void setResults(const QList<data::SearchHit> &hits, const QString &query, const data::SearchOptions &options);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const data::SearchHit &hitAt(int row) const;
    const SnippetParts &snippetAt(int row) const;
    bool isHit(int row) const;

private:
    struct Row
    {
        Kind kind;
        int hit;
    };
    QList<data::SearchHit> m_hits;
    QList<SnippetParts> m_snippets;
    QList<Row> m_rows;
};

// Paints the rows; only the rows in view are ever drawn.
class FindResultsDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The screen of "/find".
class FindScreen : public QWidget
{
    Q_OBJECT
public:
    FindScreen(data::ProjectSession &session, editor::EditorBloc &editor, QWidget *parent = nullptr);
    ~FindScreen() override;

    FindReplaceCubit &cubit() { return *m_cubit; }
    QListView *results() const { return m_results; }
    FindResultsModel *model() const { return m_model; }

private:
    void refresh(const FindReplaceState &previous, const FindReplaceState &state);
    void openHit(const QModelIndex &index);
    void review();

    data::ProjectSession &m_session;
    editor::EditorBloc &m_editor;
    std::unique_ptr<data::ProjectSearch> m_search;
    std::unique_ptr<FindReplaceCubit> m_cubit;
    shell::SafeTextField *m_query = nullptr;
    shell::SafeTextField *m_replacement = nullptr;
    QList<shell::ChoiceChip *> m_scopes;
    shell::ChoiceChip *m_matchCase = nullptr;
    shell::ChoiceChip *m_wholeWord = nullptr;
    QPushButton *m_find = nullptr;
    shell::Spinner *m_spinner = nullptr;
    QLabel *m_none = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_count = nullptr;
    QListView *m_results = nullptr;
    FindResultsModel *m_model = nullptr;
    QPushButton *m_review = nullptr;
    Subscription m_sub;
};

// The page of "/find"; while the root lacks the session or the editor it
// says so.
QWidget *makeFindPage();

} // namespace tolvi::contents::ui

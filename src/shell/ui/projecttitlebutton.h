#pragma once

#include "common/state/subscription.h"

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace tolvi::shell {

class AppShellCubit;

// The editor's open document, as the root registers it in Providers (the
// editor replaces the root's first entry): its id, or nothing.
struct OpenDocumentEntry
{
    std::function<std::optional<QString>()> current;
};

// Asks the binder to show a document (the Contents tab registers the real one).
struct BinderRevealEntry
{
    std::function<void(const QString &documentId)> reveal;
};

// The open project's title in small capitals over a tab's header, "NO
// PROJECT ▾" with none; a click opens Contents (revealing the open document
// first) or Manage. Reads the shell holder, the router and the entries above
// from the window's Providers once it is shown.
class ProjectTitleButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ProjectTitleButton(bool opensContents, QWidget *parent = nullptr);
    ~ProjectTitleButton() override;

    // The title as typed, or "No project".
    QString title() const { return m_title; }
    // What the button shows: the title in capitals followed by " ▾".
    QString shownText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void bind();
    void setTitle(const QString &title);
    void open();

    bool m_opensContents;
    QString m_title;
    AppShellCubit *m_shell = nullptr;
    Subscription m_sub;
};

} // namespace tolvi::shell

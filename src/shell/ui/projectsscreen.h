#pragma once

#include "common/state/subscription.h"
#include "data/projectsummary.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tolvi::shell {

class AppShellCubit;
class BackupCubit;
class ProjectLibraryCubit;
struct ProjectLibraryState;

// One project of the list ("project." + id): a badge in `primary` with the
// title's first character, the title in Literata 17 on one line (elided),
// the type, when it was opened and whether it is backed up, and the row menu
// ("project.menu." + id). A click, Enter or Space opens it.
class ProjectRow : public QWidget
{
    Q_OBJECT
public:
    ProjectRow(const data::ProjectSummary &project, QString subtitle, QWidget *parent = nullptr);

    const data::ProjectSummary &project() const { return m_project; }
    QString badge() const { return m_badge; }
    QString subtitle() const { return m_subtitle; }
    QToolButton *menuButton() const { return m_menu; }
    QSize sizeHint() const override;

    // The title's first grapheme cluster in upper case, "?" when it is empty.
    static QString badgeOf(const QString &title);

Q_SIGNALS:
    void activated();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    data::ProjectSummary m_project;
    QString m_badge;
    QString m_subtitle;
    QToolButton *m_menu;
    bool m_hover = false;
};

// The projects screen ("projects.screen", at "/projects"): every project of
// the library with its row menu, the Recently deleted list with restore, a
// new project and a restore from a backup file. It loads when first shown
// and re-renders from every state of the library holder; a notice shows when
// it differs from the one before. A failed action shows its sentence and
// leaves the lists as they were.
class ProjectsScreen : public QWidget
{
    Q_OBJECT
public:
    // The holders must outlive the screen.
    ProjectsScreen(ProjectLibraryCubit &library, AppShellCubit &shell, BackupCubit &backup,
                   QWidget *parent = nullptr);
    ~ProjectsScreen() override;

    // Texts of the list's second lines, the way the screen builds them.
    static QString subtitleOf(const data::ProjectSummary &project, bool isOpen, const QDateTime &now);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
private:
    void render(const ProjectLibraryState &state);
    void placeFab();
    void openMenu(const data::ProjectSummary &project, QToolButton *button);
    void openProject(const QString &id);
    void newProject();
    void renameProject(data::ProjectSummary project);
    void deleteProject(data::ProjectSummary project);
    void restoreDeleted(const QString &id);
    void duplicateProject(const QString &id);
    void restoreBackup();

    ProjectLibraryCubit &m_library;
    AppShellCubit &m_shell;
    BackupCubit &m_backup;
    QStackedWidget *m_body;
    QScrollArea *m_scroll;
    QPushButton *m_fab;
    Subscription m_librarySub;
    std::optional<QString> m_lastMessage;
    bool m_loaded = false;
};

} // namespace tolvi::shell

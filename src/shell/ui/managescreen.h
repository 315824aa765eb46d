#pragma once

#include "common/state/subscription.h"
#include "data/projectsummary.h"

#include <QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tolvi::shell {

class AdsService;
class AppShellCubit;
class BackupCubit;
class FileService;
class ImportCubit;
class SettingsCubit;
struct BackupState;
struct ImportState;

// A label that shows its text on one line, cut where it does not fit, and
// never widens what holds it; text() is what it shows, fullText() all of it.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget *parent = nullptr);

    void setFullText(const QString &text);
    const QString &fullText() const { return m_full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QString m_full;
    Qt::TextElideMode m_mode;
};

// The open project's backup state ("manage.backupState"): a band tinted in
// `success` when its summary is backed up, else in `warning`, with a dot and
// the sentence, and "Back up" ("manage.backUp") at its end.
class BackupStrip : public QWidget
{
    Q_OBJECT
public:
    BackupStrip(const data::ProjectSummary &summary, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    bool backedUp() const { return m_backedUp; }

    // "Backed up since your last change", "Not backed up yet" (no backup
    // ever) or "Changes since your last backup".
    static QString textOf(const data::ProjectSummary &summary);

Q_SIGNALS:
    void backUpRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    bool m_backedUp;
};

// The Manage tab ("manage.screen"): the open project as a card with its
// backup strip and its own settings, or "No projects." with a new project, a
// restore and a Scrivener import; then the application's entries. It
// re-renders when the shell or the settings change what it shows, and shows
// the backup and import holders' notices. Every action that fails says why in
// a snack bar, and what was written before stays.
class ManageScreen : public QWidget
{
    Q_OBJECT
public:
    // The holders and services must outlive the screen; `ads` may be null.
    ManageScreen(SettingsCubit &settings, AppShellCubit &shell, BackupCubit &backup, ImportCubit &imports,
                 FileService &files, AdsService *ads, QWidget *parent = nullptr);
    ~ManageScreen() override;

    // The title of the folder dialog of "Automatic backup".
    static QString autoBackupDialogTitle();

private:
    struct View;
    View viewNow() const;
    void scheduleRender();
    void render();
    void buildCard(QVBoxLayout *column, const View &view);
    void buildNoProject(QVBoxLayout *column);
    void buildAppRows(QVBoxLayout *column, const View &view);
    void onBackupState(const BackupState &state);
    void onImportState(const ImportState &state);

    // Runs a tapped action; a failure shows its sentence.
    void act(std::function<QCoro::Task<void>()> work);
    void push(const QString &location);
    void openBackupSheet();
    void openImportSheet();
    void importScrivener();
    void exportProject();
    void showCheatSheet();

    SettingsCubit &m_settings;
    AppShellCubit &m_shell;
    BackupCubit &m_backup;
    ImportCubit &m_imports;
    FileService &m_files;
    QScrollArea *m_scroll;
    std::unique_ptr<View> m_shown;
    bool m_renderPending = false;
    std::optional<QString> m_lastBackupMessage;
    std::optional<QString> m_lastImportMessage;
    Subscription m_settingsSub;
    Subscription m_shellSub;
    Subscription m_backupSub;
    Subscription m_importSub;
};

} // namespace tolvi::shell

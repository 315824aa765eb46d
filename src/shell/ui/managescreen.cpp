/*
 * Shows the Manage tab: a card for the open project, or ways to get one, above rows that concern
 * the whole app. viewNow() condenses the settings and shell state into a View, and render()
 * rebuilds the list only when that View differs from the one shown. Rows start coroutines through
 * act(), push a route, or open a sheet whose choice is awaited and then carried out. Screens and
 * sheets can be destroyed while a coroutine waits, so the flows hold them in QPointers and test
 * them afterwards. Messages from the backup and import cubits come back through listeners and
 * become notices.
 */
#include "shell/ui/managescreen.h"

#include "common/providers.h"
#include "shell/appshellcubit.h"
#include "shell/appversion.h"
#include "shell/backupcubit.h"
#include "shell/fileservice.h"
#include "shell/importcubit.h"
#include "shell/projectsheets.h"
#include "shell/settingscubit.h"
#include "shell/ui/adslot.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/neighbourentries.h"
#include "shell/ui/newprojectsheet.h"
#include "shell/ui/projectsettings.h"
#include "shell/ui/projectsscreen.h"
#include "shell/ui/router.h"
#include "shell/ui/screenaction.h"
#include "shell/ui/scrivenerimportentry.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/tolviswitch.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tolvi::shell {

namespace {

// Material Icons: history, person, badge, location_on, share, download,
// spellcheck, format_quote, layers_clear, settings, cloud_upload,
// help_outline, info_outline.
constexpr char16_t iconHistory = 0xe889;
constexpr char16_t iconPerson = 0xe7fd;
constexpr char16_t iconBadge = 0xea67;
constexpr char16_t iconPin = 0xe0c8;
constexpr char16_t iconShare = 0xe80d;
constexpr char16_t iconDownload = 0xf090;
constexpr char16_t iconSpell = 0xe8ce;
constexpr char16_t iconQuote = 0xe244;
constexpr char16_t iconLayersClear = 0xe53c;
constexpr char16_t iconGear = 0xe8b8;
constexpr char16_t iconUpload = 0xe2c3;
constexpr char16_t iconHelp = 0xe8fd;
constexpr char16_t iconInfo = 0xe88f;

constexpr int columnMaxWidth = 760;

QString noticeKey() { return u"manage.notice"_s; }
QString writePath() { return u"/write"_s; }

// Starts at the widget itself and climbs the parents; null when no dialog holds it.
QDialog *hostOf(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (auto *dialog = qobject_cast<QDialog *>(w))
            return dialog;
    return nullptr;
}

// Accepts the dialog around a sheet's content, which ends the wait in showChoiceSheet(). Without a
// dialog it does nothing.
void closeHost(QWidget *content)
{
    if (QDialog *host = hostOf(content))
        host->accept();
}

// Does nothing for a null screen or one without a router, so a flow can pass a QPointer that was
// cleared while it waited.
void goTo(QWidget *screen, const QString &location)
{
    if (Router *router = screen ? Router::of(screen) : nullptr)
        router->go(location);
}

// The 48 by 60 block of the card: the title's first character in Literata,
// in `background` on `primary`.
class TitleBlock : public QWidget
{
public:
    TitleBlock(QString character, QWidget *parent) : QWidget(parent), m_character(std::move(character))
    {
        setObjectName(u"manage.projectBlock"_s);
        setFixedSize(48, 60);
        setAccessibleName(m_character);
    }
    QString character() const { return m_character; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const TolviColors &c = TolviThemeX::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tolviColor(c.primary));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
        p.setPen(tolviColor(c.background));
        p.setFont(literataFont(26, QFont::DemiBold));
        p.drawText(rect(), Qt::AlignCenter, m_character);
    }

private:
    QString m_character;
};

// The project card's frame: outlined in `primary` at half opacity.
class CardFrame : public QWidget
{
public:
    explicit CardFrame(QWidget *parent) : QWidget(parent) { setObjectName(u"manage.projectCard"_s); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const TolviColors &c = TolviThemeX::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tolviColor(c.primary, 0.5), 1));
        p.setBrush(tolviColor(c.surface));
        // The half-pixel inset puts the middle of the 1-pixel outline on pixel centres, so the
        // line stays sharp and inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    }
};

struct RowFields
{
    const char *key;
    char16_t icon;
    QString title;
    QString subtitle;
    std::function<void()> tap;
    // For rows whose subtitle comes from the user's own data and may be long; makeRow() then cuts
    // both lines at the right.
    bool elided = false;
};

ListRow *makeRow(const RowFields &fields, QWidget *parent)
{
    auto *row = new ListRow(QString::fromLatin1(fields.key), fields.title, fields.subtitle, parent);
    row->setIcon(QChar(fields.icon));
    row->setTap(fields.tap);
    if (fields.elided)
        row->setElided(Qt::ElideRight, Qt::ElideRight);
    return row;
}

QString quoted(const QString &title)
{
    return u'"' + title + u'"';
}

// Falls back to "Draft" in three cases: no open project, no draft root in the binder, or a draft
// root with an empty title. The first draft root decides.
QString draftTitleOf(const AppShellState &state)
{
    if (!state.project)
        return u"Draft"_s;
    for (const format::BinderNode &root : state.project->structure.roots())
        if (root.kind == format::NodeKind::DraftRoot)
            return root.title.isEmpty() ? u"Draft"_s : root.title;
    return u"Draft"_s;
}

QString noAutoBackup() { return u"Off. Saves a zip to a folder when you leave the app."_s; }

// ------------------------------------------------------------ the sheets

enum class BackupChoice { None, Project, Library, Restore };

// The backup sheet's body. The three actions close it with their choice;
// the switch asks for a folder first (through `autoBackup`), then closes it.
class BackupSheet : public QWidget
{
public:
    // Without a project title the row for backing up one project is left out, so
    // BackupChoice::Project can only be chosen when there is a project.
    BackupSheet(const std::optional<QString> &projectTitle, const std::optional<QString> &folder,
                std::function<void(BackupSheet *, bool on)> autoBackup)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 0, 8, 16);
        column->setSpacing(2);
        auto entry = [&](const char *key, const QString &title, const QString &subtitle, BackupChoice choice) {
            auto *row = new ListRow(QString::fromLatin1(key), title, subtitle, this);
            row->setElided(Qt::ElideRight, Qt::ElideRight);
            row->setTap([this, choice] {
                // Stored before the sheet closes, because the waiting flow reads `chosen` as soon
                // as the dialog ends.
                chosen = choice;
                closeHost(this);
            }, false);
            column->addWidget(row);
            return row;
        };
        if (projectTitle) {
            entry("backup.project", u"Back up "_s + quoted(*projectTitle),
                  u"A zip with its history, saved where you choose"_s, BackupChoice::Project);
        }
        entry("backup.library", u"Back up every project"_s, QString(), BackupChoice::Library);
        entry("backup.restore", u"Restore a backup"_s, u"Adds the projects in the zip to this device"_s,
              BackupChoice::Restore);
        auto *automatic = new ListRow(u"backup.auto"_s, u"Automatic backup"_s, folder.value_or(noAutoBackup()), this);
        // A folder path is cut in the middle, which keeps both its start and its last folder
        // readable.
        automatic->setElided(Qt::ElideRight, Qt::ElideMiddle);
        // The switch leaves `chosen` at None, so once autoBackupFlow() closes the sheet,
        // backupSheetFlow() has nothing more to do.
        automatic->setSwitch(folder.has_value(), [this, autoBackup](bool on) { autoBackup(this, on); });
        column->addWidget(automatic);
        // The keyboard starts on the first row: the project's when there is one, otherwise "Back
        // up every project".
        if (QWidget *first = findChild<ListRow *>())
            first->setFocus();
    }

    BackupChoice chosen = BackupChoice::None;
};

enum class ImportChoice { None, Current, NewProject, Scrivener };

class ImportSheet : public QWidget
{
public:
    // `draftTitle` only fills in the sentence about where the imported folder goes; the choice
    // itself carries no title.
    explicit ImportSheet(const QString &draftTitle)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 0, 8, 16);
        column->setSpacing(2);
        auto entry = [&](const char *key, const QString &title, const QString &subtitle, ImportChoice choice) {
            auto *row = new ListRow(QString::fromLatin1(key), title, subtitle, this);
            row->setElided(Qt::ElideRight, Qt::ElideRight);
            row->setTap([this, choice] {
                // As in the backup sheet, the choice must be set before closing.
                chosen = choice;
                closeHost(this);
            }, false);
            column->addWidget(row);
            return row;
        };
        entry("import.current", u"Into this project"_s, u"A new folder at the end of "_s + draftTitle,
              ImportChoice::Current);
        entry("import.new", u"As a new project"_s, QString(), ImportChoice::NewProject);
        entry("import.scrivener", u"Scrivener project (.scriv)"_s,
              u"As a new project. Import a copy; your Scrivener project isn\u2019t changed."_s, ImportChoice::Scrivener);
        if (QWidget *first = findChild<ListRow *>())
            first->setFocus();
    }

    ImportChoice chosen = ImportChoice::None;
};

// Shows `content` in a bottom sheet and gives its `chosen` once the sheet ends. The two ways of
// getting no choice differ: None means that the sheet ended without one, an empty optional that
// the sheet itself was destroyed during the wait. `key` is taken by value so that it lives in the
// coroutine's frame. It works for any content type with a public `chosen`.
template<typename Sheet>
QCoro::Task<std::optional<decltype(Sheet::chosen)>> showChoiceSheet(QWidget *context, Sheet *content, QString key)
{
    QPointer<BottomSheet> sheet = new BottomSheet(context, content);
    sheet->setObjectName(key);
    auto showing = showAndWait(sheet);
    co_await std::move(showing);
    std::optional<decltype(Sheet::chosen)> chosen;
    if (sheet) {
        // `content` belongs to the sheet, so it is read only while the sheet still exists and
        // before release().
        chosen = content->chosen;
        sheet->release();
    }
    co_return chosen;
}

QString backupSheetKey() { return u"backup.sheet"_s; }
QString importSheetKey() { return u"import.sheet"_s; }

// "Automatic backup" turned on asks for a folder and stores a chosen one;
// turned off stores none. The sheet then closes either way.
QCoro::Task<void> autoBackupFlow(QPointer<QWidget> screen, QPointer<QWidget> sheet, SettingsCubit *settings,
                                 FileService *files, bool on)
{
    auto work = [screen, settings, files, on]() -> QCoro::Task<void> {
        if (!on) {
            // Turning the switch off needs no dialog, so the stored folder is cleared at once.
            settings->setAutoBackupFolder(std::nullopt);
            co_return;
        }
        auto picking = files->pickFolder(ManageScreen::autoBackupDialogTitle());
        const std::optional<QString> folder = co_await std::move(picking);
        // A cancelled folder dialog gives no folder and leaves the setting as it was.
        if (folder)
            settings->setAutoBackupFolder(*folder);
    };
    // Runs against the screen while that exists and against the sheet otherwise.
    auto running = runGuarded(screen ? screen.data() : sheet.data(), work);
    co_await std::move(running);
    // The sheet may have been closed while the folder dialog was open.
    if (sheet)
        closeHost(sheet);
}

// Asks what to do, then does it once the sheet is gone. The cubits and the file service are held
// by plain pointer, so they must outlive the flow; only the screen is tested after the wait.
QCoro::Task<void> backupSheetFlow(QPointer<ManageScreen> screen, AppShellCubit *shell, BackupCubit *backup,
                                  SettingsCubit *settings, FileService *files)
{
    std::optional<QString> projectTitle;
    std::optional<QString> projectId;
    // Title and id are set together or not at all. The Project row exists only when the title is
    // set, which is why the Project case below may dereference both.
    if (shell->state().status == ShellStatus::Ready && shell->state().project) {
        projectTitle = shell->state().project->meta.title;
        projectId = shell->state().project->id();
    }
    QPointer<ManageScreen> guard = screen;
    auto *content = new BackupSheet(projectTitle, settings->state().autoBackupFolder,
                                    [guard, settings, files](BackupSheet *sheet, bool on) {
                                        // Started without being awaited: it runs beside the wait
                                        // in showChoiceSheet() and ends that wait itself by
                                        // closing the sheet.
                                        autoBackupFlow(guard.data(), sheet, settings, files, on);
                                    });
    auto asking = showChoiceSheet(screen, content, backupSheetKey());
    const std::optional<BackupChoice> chosen = co_await std::move(asking);
    if (!chosen || !screen)
        co_return;
    switch (*chosen) {
    // Reached when the sheet was dismissed and also after the automatic backup switch, which has
    // done its work by then.
    case BackupChoice::None:
        break;
    case BackupChoice::Project: {
        // Taken before the sheet opened, so the backup is of the project named on the row, even if
        // another one has been opened since.
        const QString id = *projectId;
        const QString title = *projectTitle;
        auto running = runGuarded(screen, [backup, id, title] { return backup->backupProject(id, title); });
        co_await std::move(running);
        break;
    }
    case BackupChoice::Library: {
        auto running = runGuarded(screen, [backup] { return backup->backupLibrary(); });
        co_await std::move(running);
        break;
    }
    case BackupChoice::Restore: {
        auto running = runGuarded(screen, [backup, shell]() -> QCoro::Task<void> {
            auto restoring = backup->restore();
            const QList<data::ProjectSummary> restored = co_await std::move(restoring);
            // An empty list means that nothing was restored, and the open project stays. When a
            // zip brings three projects, all three are added and the first one is opened.
            if (restored.isEmpty())
                co_return;
            auto switching = shell->switchTo(restored.front().id);
            co_await std::move(switching);
        });
        co_await std::move(running);
        break;
    }
    }
}

// Asks for the kind of import and starts it. The two file imports are awaited here; `scrivener` is
// a plain callback that starts work of its own, so this flow ends without waiting for it.
QCoro::Task<void> importSheetFlow(QPointer<ManageScreen> screen, AppShellCubit *shell, ImportCubit *imports,
                                  std::function<void()> scrivener)
{
    auto *content = new ImportSheet(draftTitleOf(shell->state()));
    auto asking = showChoiceSheet(screen, content, importSheetKey());
    const std::optional<ImportChoice> chosen = co_await std::move(asking);
    // No choice can be acted on without the sheet's answer, and the work needs a living screen.
    // ImportChoice::None passes this test and then matches none of the branches.
    if (!chosen || !screen)
        co_return;
    if (*chosen == ImportChoice::Current) {
        auto running = runGuarded(screen, [imports] { return imports->importIntoCurrent(); });
        co_await std::move(running);
    } else if (*chosen == ImportChoice::NewProject) {
        auto running = runGuarded(screen, [imports] { return imports->importAsNewProject(); });
        co_await std::move(running);
    } else if (*chosen == ImportChoice::Scrivener) {
        scrivener();
    }
}

// ------------------------------------------------------------ no project

QCoro::Task<void> newProjectFlow(QPointer<ManageScreen> screen, AppShellCubit *shell)
{
    auto asking = showNewProjectSheet(screen);
    const auto answer = co_await std::move(asking);
    if (!answer || !screen)
        co_return;
    // Copied out of the answer so that the coroutine below has its own values.
    const QString title = answer->first;
    const format::ProjectType type = answer->second;
    auto creating = runGuarded(screen, [shell, title, type]() -> QCoro::Task<void> {
        auto making = shell->createProject(title, type);
        co_await std::move(making);
    });
    const bool created = co_await std::move(creating);
    // Navigates only when runGuarded() reports success; after a failure the user stays on this
    // screen.
    if (created)
        goTo(screen, writePath());
}

// Restores from the empty state and goes to Write only if a project was really opened.
QCoro::Task<void> restoreThenWrite(QPointer<ManageScreen> screen, AppShellCubit *shell, BackupCubit *backup)
{
    // Tells a restore that opened a project from one that ended normally with an empty list. The
    // inner coroutine writes to it by reference, which holds because this frame waits for that
    // coroutine to finish.
    bool opened = false;
    auto running = runGuarded(screen, [backup, shell, &opened]() -> QCoro::Task<void> {
        auto restoring = backup->restore();
        const QList<data::ProjectSummary> restored = co_await std::move(restoring);
        if (restored.isEmpty())
            co_return;
        auto switching = shell->switchTo(restored.front().id);
        co_await std::move(switching);
        // Set last, so a failure in restoring or switching leaves it false.
        opened = true;
    });
    co_await std::move(running);
    if (opened)
        goTo(screen, writePath());
}

// Lets code that is not a coroutine start guarded work: the caller drops the returned task and the
// work goes on by itself. The screen is held in a QPointer because nobody waits for the end.
QCoro::Task<void> guarded(QPointer<ManageScreen> screen, std::function<QCoro::Task<void>()> work)
{
    auto running = runGuarded(screen, std::move(work));
    co_await std::move(running);
}

} // namespace

// ------------------------------------------------------------ ElidedLabel

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget *parent) : QLabel(parent), m_mode(mode)
{
    // Titles are the user's own text, so anything that looks like markup must appear as typed.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // With the width policy Ignored, a long title cannot push the layout wider; the label takes
    // what it is given and cuts its text to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// The text as given stays in the tooltip and the accessible name, while the shown copy has its
// line breaks turned into spaces: "One\nTwo" is drawn as "One Two" on a single line.
void ElidedLabel::setFullText(const QString &text)
{
    m_full = text;
    m_full.replace(u'\n', u' ');
    setToolTip(text);
    setAccessibleName(text);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // A minimum width of 0 lets the label shrink below its current text, which QLabel's own hint
    // would prevent.
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

// Cuts from m_full each time, not from the text now shown, so a label that grows wider gets its
// lost characters back. A label that has no width yet is cut for 320 and cut again at its first
// resize.
void ElidedLabel::elide()
{
    const int room = width() > 0 ? width() : 320;
    setText(fontMetrics().elidedText(m_full, m_mode, room));
}

// ------------------------------------------------------------ BackupStrip

QString BackupStrip::textOf(const data::ProjectSummary &summary)
{
    // The order matters: a summary that is not backed up is then split by lastBackupAt into never
    // backed up and changed since the last one.
    if (summary.backedUp())
        return u"Backed up since your last change"_s;
    if (!summary.lastBackupAt)
        return u"Not backed up yet"_s;
    return u"Changes since your last backup"_s;
}

BackupStrip::BackupStrip(const data::ProjectSummary &summary, QWidget *parent)
    : QWidget(parent), m_text(textOf(summary)), m_backedUp(summary.backedUp())
{
    setObjectName(u"manage.backupState"_s);
    setAccessibleName(m_text);
    auto *row = new QHBoxLayout(this);
    // The left margin of 38 leaves room for the painted dot: 16 before it, 10 for the dot and 12
    // after it.
    row->setContentsMargins(16 + 10 + 12, 4, 8, 4);
    row->setSpacing(8);
    auto *label = new QLabel(m_text, this);
    label->setObjectName(u"manage.backupState.text"_s);
    label->setFont(interFont(14, QFont::Medium));
    label->setWordWrap(true);
    row->addWidget(label, 1);
    auto *backUp = new QPushButton(u"Back up"_s, this);
    backUp->setObjectName(u"manage.backUp"_s);
    backUp->setProperty("tolviRole", u"text"_s);
    backUp->setAutoDefault(false);
    row->addWidget(backUp);
    // The strip only passes the press on; the screen knows the project's id and runs the backup.
    connect(backUp, &QPushButton::clicked, this, &BackupStrip::backUpRequested);
    setMinimumHeight(48);
}

void BackupStrip::paintEvent(QPaintEvent *)
{
    const TolviColors &c = TolviThemeX::colors(this);
    const quint32 tone = m_backedUp ? c.success : c.warning;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tolviColor(tone, 0.10));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
    p.setBrush(tolviColor(tone));
    // Centred on the height, whatever that is: a strip 48 high has its dot from y 19 to 29, a
    // taller one with wrapped text has it lower.
    p.drawEllipse(QRectF(16, height() / 2.0 - 5, 10, 10));
}

// ------------------------------------------------------------ ManageScreen

struct ManageScreen::View
{
    // The fields after this one, up to backupText, keep their defaults when no project is open.
    bool project = false;
    QString id;
    QString title;
    format::ProjectType type = format::ProjectType::Novel;
    std::optional<QString> author;
    QStringList character;
    QStringList place;
    QString backupText;
    bool voice = false;
    bool ai = false;
    QString version;
    // render() relies on this comparison to skip work, so whatever the list shows from changing
    // state needs a field here; otherwise a change to it would not reach the screen.
    bool operator==(const View &) const = default;
};

QString ManageScreen::autoBackupDialogTitle()
{
    return u"Choose a folder for automatic backups"_s;
}

// Builds the parts that stay, which are the title bar, the ad slot and the scroll area, and leaves
// the scrolled content to render(). The services are kept by reference and must outlive the
// screen.
ManageScreen::ManageScreen(SettingsCubit &settings, AppShellCubit &shell, BackupCubit &backup, ImportCubit &imports,
                           FileService &files, AdsService *ads, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_shell(shell), m_backup(backup), m_imports(imports), m_files(files)
{
    setObjectName(u"manage.screen"_s);
    setProperty("tolviRole", u"page"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(u"manage.bar"_s);
    bar->setProperty("tolviRole", u"appBar"_s);
    bar->setFixedHeight(64);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 0, 16, 0);
    auto *title = new QLabel(u"Manage"_s, bar);
    title->setObjectName(u"manage.title"_s);
    title->setProperty("tolviRole", u"appBarTitle"_s);
    barRow->addWidget(title);
    column->addWidget(bar);

    column->addWidget(new AdSlot(u"banner_lists"_s, 0, ads, systemClock(), this));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(u"manage.list"_s);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);

    // Messages already present when the screen is built count as seen, so an old result is not
    // announced again. This has to happen before the listeners are attached.
    m_lastBackupMessage = m_backup.state().message;
    m_lastImportMessage = m_imports.state().message;
    render();
    // Settings and shell changes only ask for a render; backup and import states are handled at
    // once, since they carry messages.
    m_settingsSub = m_settings.listen([this](const data::AppSettings &) { scheduleRender(); });
    m_shellSub = m_shell.listen([this](const AppShellState &) { scheduleRender(); });
    m_backupSub = m_backup.listen([this](const BackupState &s) { onBackupState(s); });
    m_importSub = m_imports.listen([this](const ImportState &s) { onImportState(s); });
}

ManageScreen::~ManageScreen() = default;

ManageScreen::View ManageScreen::viewNow() const
{
    View v;
    const AppShellState &shell = m_shell.state();
    // Both are required: a project that is present while the shell is not Ready is treated as no
    // project.
    if (shell.status == ShellStatus::Ready && shell.project) {
        const data::OpenProject &open = *shell.project;
        v.project = true;
        v.id = open.id();
        v.title = open.meta.title;
        v.type = open.meta.type;
        v.author = open.meta.author;
        v.character = open.meta.sheets.value(u"character"_s);
        v.place = open.meta.sheets.value(u"place"_s);
        v.backupText = BackupStrip::textOf(open.summary);
    }
    const data::AppSettings &s = m_settings.state();
    v.voice = s.voiceOn;
    // Only whether AI is off matters to the rows, so moving between two modes that are on causes
    // no rebuild.
    v.ai = s.aiMode != ai::AiMode::Off;
    v.version = AppVersion::current();
    return v;
}

void ManageScreen::scheduleRender()
{
    // Later, not inside the listener: the control that changed a setting may
    // be one that a render replaces.
    if (m_renderPending)
        return;
    // Further requests before the timer fires are dropped, so several changes in one turn of the
    // event loop cost one render. With `this` as context, the timer does nothing once the screen
    // is destroyed.
    m_renderPending = true;
    QTimer::singleShot(0, this, [this] {
        m_renderPending = false;
        render();
    });
}

void ManageScreen::render()
{
    // Computed at the moment of rendering, not when it was requested, so the last state wins.
    View view = viewNow();
    if (m_shown && *m_shown == view)
        return;
    // Replaces the whole content when something shown has changed. Since every row is built anew,
    // focus and scroll position are noted first and put back at the end.
    m_shown = std::make_unique<View>(view);

    QString focused;
    // The name is kept instead of the pointer, because the widget itself will be deleted. Focus
    // outside the list, in a dialog for example, is left alone.
    if (QWidget *f = QApplication::focusWidget(); f && m_scroll->isAncestorOf(f))
        focused = f->objectName();
    const int scrolled = m_scroll->verticalScrollBar()->value();

    auto *outer = new QWidget;
    outer->setProperty("tolviRole", u"page"_s);
    auto *centre = new QHBoxLayout(outer);
    centre->setContentsMargins(16, 8, 16, 24);
    auto *body = new QWidget(outer);
    // The body is held to 760 while the widget around it fills the scroll area, so wide windows
    // show margins and not stretched rows.
    body->setMaximumWidth(columnMaxWidth);
    centre->addWidget(body);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (view.project) {
        column->addWidget(sectionHeader(u"This project"_s, body));
        buildCard(column, view);
    } else {
        buildNoProject(column);
    }
    column->addWidget(sectionHeader(u"All projects"_s, body));
    buildAppRows(column, view);
    column->addStretch(1);
    // QScrollArea deletes the widget it held before, so no pointer into the old content may be
    // used from here on.
    m_scroll->setWidget(outer);
    m_scroll->verticalScrollBar()->setValue(scrolled);
    // A row that no longer exists, such as a voice row after voice was turned off, is simply not
    // found, and focus is not moved.
    if (!focused.isEmpty())
        if (auto *again = outer->findChild<QWidget *>(focused))
            again->setFocus();
}

// Needs an open project: it reads the shell's project directly as well as `view`. render() calls
// it only when the View it has just made says there is one.
void ManageScreen::buildCard(QVBoxLayout *column, const View &view)
{
    QWidget *parent = column->parentWidget();
    auto *frame = new CardFrame(parent);
    auto *card = new QVBoxLayout(frame);
    card->setContentsMargins(8, 12, 8, 8);
    card->setSpacing(4);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(8, 0, 0, 4);
    top->setSpacing(16);
    top->addWidget(new TitleBlock(ProjectRow::badgeOf(view.title), frame));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new ElidedLabel(Qt::ElideRight, frame);
    title->setObjectName(u"manage.projectTitle"_s);
    title->setFont(literataFont(20, QFont::Bold));
    title->setFullText(view.title);
    // Wrapping is not needed here, as the type is one of a fixed set of labels; only the title
    // above can be long.
    auto *type = new QLabel(format::label(view.type) + u" \u00b7 on this device"_s, frame);
    type->setObjectName(u"manage.projectType"_s);
    type->setProperty("tolviRole", u"muted"_s);
    type->setFont(interFont(14));
    texts->addStretch(1);
    texts->addWidget(title);
    texts->addWidget(type);
    texts->addStretch(1);
    top->addLayout(texts, 1);
    auto *switchButton = new QPushButton(u"Switch"_s, frame);
    switchButton->setObjectName(u"manage.switch"_s);
    switchButton->setProperty("tolviRole", u"text"_s);
    switchButton->setAutoDefault(false);
    top->addWidget(switchButton, 0, Qt::AlignVCenter);
    card->addLayout(top);
    connect(switchButton, &QPushButton::clicked, this, [this] { push(u"/projects"_s); });

    auto *strip = new BackupStrip(m_shell.state().project->summary, frame);
    card->addWidget(strip);
    // The click uses the id and title that the card was built with, so the project backed up is
    // the one the user sees.
    const QString id = view.id;
    const QString projectTitle = view.title;
    connect(strip, &BackupStrip::backUpRequested, this, [this, id, projectTitle] {
        // Captures the cubit and not the screen, so the work itself does not depend on the screen
        // being alive.
        act([backup = &m_backup, id, projectTitle] { return backup->backupProject(id, projectTitle); });
    });

    QList<RowFields> rows;
    rows.append({"manage.snapshots", iconHistory, u"Snapshots"_s, u"A snapshot before every change"_s,
                 [this] { push(u"/history"_s); }});
    // A missing author and an empty one look the same: both show the hint in place of a name.
    rows.append({"manage.author", iconPerson, u"Author"_s,
                 view.author && !view.author->isEmpty() ? *view.author
                                                        : u"Your name, for the title page and the audiobook"_s,
                 [this] { act([self = QPointer<QWidget>(this)] { return setAuthor(self); }); }, true});
    // The QPointer is copied into the work because the dialog it opens can outlast this screen.
    // The same pattern is used by the rows below that open something.
    rows.append({"manage.sheet.character", iconBadge, u"Character sheet"_s, sheetSummary(m_shell.state().project, u"character"_s),
                 [this] { act([self = QPointer<QWidget>(this)] { return setSheet(self, u"character"_s); }); }, true});
    rows.append({"manage.sheet.place", iconPin, u"Place sheet"_s, sheetSummary(m_shell.state().project, u"place"_s),
                 [this] { act([self = QPointer<QWidget>(this)] { return setSheet(self, u"place"_s); }); }, true});
    rows.append({"manage.export", iconShare, u"Export"_s, u"Word, PDF, EPUB, Markdown, text"_s,
                 [this] { exportProject(); }});
    rows.append({"manage.import", iconDownload, u"Import a file"_s, u"Markdown, text, Word or Fountain"_s,
                 [this] { openImportSheet(); }});
    // Offered only while voice is on. View::voice makes the rows come and go as the setting
    // changes.
    if (view.voice) {
        rows.append({"manage.pronunciations", iconSpell, u"Pronunciations"_s,
                     u"Words read aloud differently from how they are written"_s,
                     [this] { act([self = QPointer<QWidget>(this)] { return showPronunciations(self); }); }});
        rows.append({"manage.names", iconBadge, u"Names dictionary"_s,
                     u"Character and place names that dictation should know"_s,
                     [this] { act([self = QPointer<QWidget>(this)] { return showNamesDictionary(self); }); }});
    }
    // Likewise tied to AI being on in any mode, independently of voice.
    if (view.ai) {
        rows.append({"manage.style", iconQuote, u"Style reference"_s,
                     u"A Plan note whose voice AI suggestions should match"_s,
                     [this] { act([self = QPointer<QWidget>(this)] { return pickStyleReference(self); }); }});
        rows.append({"manage.clearMarks", iconLayersClear, u"Clear AI marks"_s,
                     u"In the open document, or the whole project"_s,
                     [this] { act([self = QPointer<QWidget>(this)] { return clearAiMarks(self); }); }});
    }
    for (const RowFields &fields : rows)
        card->addWidget(makeRow(fields, frame));
    column->addWidget(frame);
}

// Takes the card's place when no project is open, with the three ways to get one: create, restore
// or import.
void ManageScreen::buildNoProject(QVBoxLayout *column)
{
    QWidget *parent = column->parentWidget();
    auto *block = new QWidget(parent);
    block->setObjectName(u"manage.noProject"_s);
    auto *inner = new QVBoxLayout(block);
    inner->setContentsMargins(16, 24, 16, 16);
    inner->setSpacing(12);
    auto *line = new QLabel(u"No projects."_s, block);
    line->setObjectName(u"manage.noProject.text"_s);
    line->setFont(literataFont(20));
    inner->addWidget(line);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto *create = new QPushButton(u"New project"_s, block);
    create->setObjectName(u"manage.newProject"_s);
    create->setProperty("tolviRole", u"filled"_s);
    auto *restore = new QPushButton(u"Restore a backup"_s, block);
    restore->setObjectName(u"manage.restoreBackup"_s);
    restore->setProperty("tolviRole", u"text"_s);
    auto *scrivener = new QPushButton(u"Open a Scrivener project"_s, block);
    scrivener->setObjectName(u"manage.scrivener"_s);
    scrivener->setProperty("tolviRole", u"text"_s);
    for (QPushButton *b : {create, restore, scrivener}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    inner->addLayout(buttons);
    column->addWidget(block);
    // `this` turns into a QPointer in the flow, which goes on after the click handler has
    // returned.
    connect(create, &QPushButton::clicked, this, [this] { newProjectFlow(this, &m_shell); });
    connect(restore, &QPushButton::clicked, this, [this] { restoreThenWrite(this, &m_shell, &m_backup); });
    connect(scrivener, &QPushButton::clicked, this, [this] { importScrivener(); });
}

// These rows do not need a project, so they follow the card or the empty state alike. Only the
// help row depends on a setting.
void ManageScreen::buildAppRows(QVBoxLayout *column, const View &view)
{
    QWidget *parent = column->parentWidget();
    auto *frame = new QWidget(parent);
    frame->setObjectName(u"manage.appRows"_s);
    auto *rowsColumn = new QVBoxLayout(frame);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->setSpacing(4);
    QList<RowFields> rows;
    rows.append({"manage.settings", iconGear, u"Settings"_s, u"AI, speech, themes"_s, [this] { push(u"/settings"_s); }});
    rows.append({"manage.backup", iconUpload, u"Backup & restore"_s,
                 u"Every project to any folder; restore on a new device"_s, [this] { openBackupSheet(); }});
    if (view.voice)
        rows.append({"manage.help", iconHelp, u"What you can say"_s, u"Dictation and voice commands"_s,
                     [this] { showCheatSheet(); }});
    rows.append({"manage.about", iconInfo, u"About & licences"_s, u"Tolvi "_s + view.version,
                 [this] { push(u"/about"_s); }});
    for (const RowFields &fields : rows)
        rowsColumn->addWidget(makeRow(fields, frame));
    column->addWidget(frame);
}

void ManageScreen::onBackupState(const BackupState &state)
{
    // The old message is taken before it is overwritten, as the test below needs both. A state
    // that repeats its message stays silent, but a cleared message is remembered too: "A", none,
    // "A" gives two notices.
    const std::optional<QString> previous = m_lastBackupMessage;
    m_lastBackupMessage = state.message;
    if (!state.message || state.message == previous)
        return;
    // The projects screen and onboarding say what their own restores did.
    if (isVisible())
        showNotice(this, *state.message, noticeKey());
    // Runs even while the screen is hidden, so that the backup state in the shell is current after
    // any backup, wherever it was started.
    act([shell = &m_shell] { return shell->refreshSummary(); });
}

// Announces a new message and then follows the import to its result. Without a new message it
// returns early, so openDocId and openProjectId are acted on once and not again for each repeated
// state.
void ManageScreen::onImportState(const ImportState &state)
{
    const std::optional<QString> previous = m_lastImportMessage;
    m_lastImportMessage = state.message;
    if (!state.message || state.message == previous)
        return;
    showNotice(this, *state.message, noticeKey());
    if (state.openDocId) {
        Providers *providers = Providers::of(this);
        // Asks the editor to open the document before the tab changes. Without a registered editor
        // entry the Write tab is still shown.
        if (const EditorOpenEntry *editor = providers ? providers->find<EditorOpenEntry>() : nullptr;
            editor && editor->open)
            editor->open(*state.openDocId);
        goTo(this, writePath());
    }
    if (state.openProjectId) {
        const QString id = *state.openProjectId;
        QPointer<ManageScreen> self(this);
        // The Write tab is opened only after the switch has finished, so it does not show the
        // earlier project first. If the switch fails, the user stays here.
        guarded(this, [shell = &m_shell, id, self]() -> QCoro::Task<void> {
            auto switching = shell->switchTo(id);
            co_await std::move(switching);
            goTo(self, writePath());
        });
    }
}

// The common way for a row to start work: it returns at once, and runGuarded() watches over the
// coroutine.
void ManageScreen::act(std::function<QCoro::Task<void>()> work)
{
    guarded(this, std::move(work));
}

void ManageScreen::push(const QString &location)
{
    // Pushes on top of this screen, where goTo() replaces the location; without a router above,
    // nothing happens.
    if (Router *router = Router::of(this))
        router->push(location);
}

void ManageScreen::openBackupSheet()
{
    backupSheetFlow(this, &m_shell, &m_backup, &m_settings, &m_files);
}

void ManageScreen::openImportSheet()
{
    QPointer<ManageScreen> self(this);
    importSheetFlow(this, &m_shell, &m_imports, [self] {
        // The user may take a while over the sheet, so the callback checks that the screen still
        // exists.
        if (self)
            self->importScrivener();
    });
}

// Used by both the import sheet and the empty state. The importer is looked up at each press, so
// one registered after this screen was built is found.
void ManageScreen::importScrivener()
{
    Providers *providers = Providers::of(this);
    const ScrivenerImportEntry *entry = providers ? providers->find<ScrivenerImportEntry>() : nullptr;
    // Covers a screen without providers, an entry nobody registered and an entry with an empty
    // function; all three end in the same notice.
    if (!entry || !entry->importProject) {
        showNotice(this, u"Scrivener import is not part of this version of Tolvi yet."_s, u"manage.notYet"_s);
        return;
    }
    // Copies the function out of the entry, so the coroutine does not hold a pointer into the
    // providers while it runs.
    auto importing = entry->importProject;
    act([importing, self = QPointer<QWidget>(this)]() -> QCoro::Task<void> {
        auto running = importing(self, true);
        co_await std::move(running);
    });
}

void ManageScreen::exportProject()
{
    Providers *providers = Providers::of(this);
    const ExportSheetEntry *entry = providers ? providers->find<ExportSheetEntry>() : nullptr;
    // As with the Scrivener import, a missing entry and an empty function are treated alike, and
    // the user gets a notice in place of a dead row.
    if (!entry || !entry->show) {
        showNotInBuild(this, u"Export"_s);
        return;
    }
    // A copy again, since `entry` is only used within this call.
    auto show = entry->show;
    act([show, self = QPointer<QWidget>(this)] { return show(self); });
}

void ManageScreen::showCheatSheet()
{
    Providers *providers = Providers::of(this);
    const CheatSheetEntry *entry = providers ? providers->find<CheatSheetEntry>() : nullptr;
    // The row shows whenever voice is on, whether or not a cheat sheet is registered, so its
    // absence has to be handled at the press.
    if (!entry || !entry->show) {
        showNotInBuild(this, u"The voice-command cheat sheet"_s);
        return;
    }
    auto show = entry->show;
    act([show, self = QPointer<QWidget>(this)] { return show(self); });
}

} // namespace tolvi::shell

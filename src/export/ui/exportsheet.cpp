/*
 * Shows the export sheet and runs the export chosen in it. The constructor reads the open project
 * once and builds the controls; after that each change of format or root updates a member and
 * calls refresh(), which brings the widgets in line with the members. The save and share buttons
 * both start run(), a coroutine that flushes the editor, may stop once for a PDF warning, asks the
 * export service for the result and passes it to the file service. The sheet can be closed while
 * run() is waiting, so run() works on copies and touches members again only after checking that
 * the sheet still exists.
 */
#include "export/ui/exportsheet.h"

#include "common/errors.h"
#include "common/providers.h"
#include "editor/port/editordocumentport.h"
#include "shell/fileservice.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/router.h"
#include "shell/ui/tolvitheme.h"
#include "shell/ui/tolviswitch.h"
#include "voicelib/voicescubitport.h"
#include "voices/voicestudioport.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace tolvi::exporting::ui {

namespace {

// Only the fault of running without an open project is logged here; export failures go to the
// message label.
Q_LOGGING_CATEGORY(lcExportSheet, "tolvi.export.sheet")

QString memberName(ExportFormat format)
{
    // The names become the ends of the chips' object names, such as "export.format.pdf", so
    // changing one changes how that chip is found. There is no default case, which lets a compiler
    // that checks enum switches point out a member left unhandled.
    switch (format.member()) {
    case ExportFormat::Docx:
        return QStringLiteral("docx");
    case ExportFormat::Pdf:
        return QStringLiteral("pdf");
    case ExportFormat::Epub:
        return QStringLiteral("epub");
    case ExportFormat::Markdown:
        return QStringLiteral("markdown");
    case ExportFormat::Text:
        return QStringLiteral("text");
    case ExportFormat::Fountain:
        return QStringLiteral("fountain");
    case ExportFormat::Scrivener:
        return QStringLiteral("scrivener");
    }
    return {};
}

// The last component of a path, whichever separator precedes it.
QString lastComponent(const QString &path)
{
    // lastIndexOf gives -1 when a separator is absent, so a bare name has a cut of -1 and mid(0)
    // returns it whole. For "out/book.docx" the cut is 3 and mid(4) gives "book.docx".
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// A two-line entry: a label and a muted line under it, in a flat button.
QPushButton *entryButton(const QString &key, const QString &title, const QString &line, QWidget *parent)
{
    // The button has no text of its own, as two labels draw it, so the accessible name and
    // description are set by hand for screen readers.
    auto *button = new QPushButton(parent);
    button->setObjectName(key);
    button->setProperty("tolviRole", QStringLiteral("text"));
    button->setAccessibleName(title);
    button->setAccessibleDescription(line);
    auto *column = new QVBoxLayout(button);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(2);
    auto *head = new QLabel(title, button);
    head->setFont(shell::interFont(15, QFont::DemiBold));
    // Lets presses on the label reach the button underneath; the same goes for the line below it.
    head->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *sub = new QLabel(line, button);
    sub->setProperty("tolviRole", QStringLiteral("muted"));
    sub->setWordWrap(true);
    sub->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(head);
    column->addWidget(sub);
    // QPushButton works out its size hint from its own text and icon, not from a layout inside it.
    // Without this minimum the two lines would be squeezed into the height of an empty button.
    button->setMinimumHeight(column->sizeHint().height());
    return button;
}

QString savedPackage(const QString &path)
{
    return QStringLiteral("Saved ") + lastComponent(path) + QStringLiteral(": open it in Scrivener");
}

QString done(bool shared, const QString &name)
{
    return (shared ? QStringLiteral("Shared ") : QStringLiteral("Saved ")) + name;
}

QString failed(const QString &reason)
{
    return QStringLiteral("Couldn't export: ") + reason;
}

// The dialog of the bottom sheet that holds `widget`, or null.
QDialog *hostOf(QWidget *widget)
{
    // The search starts with the widget itself and takes the nearest dialog on the way up.
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (auto *dialog = qobject_cast<QDialog *>(w))
            return dialog;
    return nullptr;
}

ExportSheetServices fromProviders(QWidget *context)
{
    // Services fetched with get() are ones the sheet relies on. Those fetched with find() may be
    // null: without an editor nothing is flushed, and without voices the audiobook entry is
    // disabled.
    Providers *providers = Providers::of(context);
    if (!providers)
        throw StateError(QStringLiteral("No services for the export sheet"));
    ExportSheetServices services;
    services.service = &providers->get<ExportService>();
    services.session = &providers->get<ProjectSessionPort>();
    services.files = &providers->get<shell::FileService>();
    services.editor = providers->find<editor::EditorDocumentPort>();
    services.voices = providers->find<voicelib::VoicesCubitPort>();
    // The QPointer turns null when the router is destroyed, so a push after that does nothing.
    QPointer<shell::Router> router = providers->find<shell::Router>();
    services.push = [router](const QString &path) {
        if (router)
            router->push(path);
    };
    return services;
}

shell::SheetOptions exportSheetOptions()
{
    shell::SheetOptions options;
    // Opens at its content's height, up to the whole window.
    options.startFraction = 1.0;
    options.maxFraction = 1.0;
    options.dragHandle = true;
    return options;
}

} // namespace

// Needs an open project and throws a StateError without one. The structure is read here only, so
// roots added or renamed later do not show in a sheet that is already open.
ExportSheet::ExportSheet(ExportSheetServices services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services))
{
    const std::optional<ProjectSessionPort::OpenProject> project = m_services.session->openProject();
    if (!project)
        throw StateError(QStringLiteral("No project open"));
    const format::Structure &structure = project->structure;
    m_formats = ExportFormat::forType(project->meta.type);
    // first() needs a list that is not empty, so every project type must offer at least one
    // format.
    m_format = m_formats.first();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("export.sheet"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto *body = new QWidget(scroll);
    m_body = body;
    scroll->setWidget(body);
    // On the sheet's own surface (setWidget turns the fill on).
    body->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(12);

    auto *title = new QLabel(QStringLiteral("Export"), body);
    title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    title->setFont(shell::titleFont());
    column->addWidget(title);

    // Stays empty if the project has no draft root; the sentence below is then shown without a
    // title.
    QString draftTitle;
    for (const format::BinderNode &root : structure.roots()) {
        if (root.kind == format::NodeKind::DraftRoot) {
            draftTitle = root.title;
            break;
        }
    }
    auto *explanation = new QLabel(QStringLiteral("Everything in ") + draftTitle
                                       + QStringLiteral(", in Contents order. Items you turned off in Info are left out."),
                                   body);
    explanation->setProperty("tolviRole", QStringLiteral("muted"));
    explanation->setWordWrap(true);
    column->addWidget(explanation);

    // Three chips a row: the longest labels fit the sheet's width side by side.
    auto *chipGrid = new QGridLayout;
    chipGrid->setSpacing(8);
    // One chip is selected at a time, kept so by refresh(). They are not a
    // QButtonGroup: Tab would then reach only the checked one, and every chip
    // is a stop of the sheet's Tab order.
    for (qsizetype i = 0; i < m_formats.size(); ++i) {
        const ExportFormat format = m_formats[i];
        auto *chip = new QPushButton(format.label(), body);
        chip->setObjectName(QStringLiteral("export.format.") + memberName(format));
        chip->setCheckable(true);
        chip->setChecked(format == m_format);
        chip->setCursor(Qt::PointingHandCursor);
        m_chips.append(chip);
        // The index fills the grid row by row: the fifth chip, index 4, goes to row 1, column 1.
        chipGrid->addWidget(chip, int(i / 3), int(i % 3));
        // Listens to clicked, not toggled, because refresh() calls setChecked(), which emits
        // toggled but not clicked. A click on the chip already selected unchecks it for a moment,
        // and refresh() checks it again.
        connect(chip, &QPushButton::clicked, this, [this, format] { setFormat(format); });
    }
    column->addLayout(chipGrid);

    m_scrivenerNote = new QLabel(QStringLiteral("The whole project, for Scrivener 3: the manuscript, research, "
                                                "characters, places, notes and templates, with synopses, labels "
                                                "and status."),
                                 body);
    m_scrivenerNote->setObjectName(QStringLiteral("export.scrivener.note"));
    m_scrivenerNote->setWordWrap(true);
    column->addWidget(m_scrivenerNote);

    // The order of this list is the order of the boxes and of the first entries in m_roots.
    // Research starts unticked; the other roots found start ticked.
    for (format::NodeKind kind : {format::NodeKind::FrontMatterRoot, format::NodeKind::DraftRoot,
                                  format::NodeKind::BackMatterRoot, format::NodeKind::ResearchRoot}) {
        const format::BinderNode *root = nullptr;
        for (const format::BinderNode &candidate : structure.roots()) {
            if (candidate.kind == kind) {
                root = &candidate;
                break;
            }
        }
        if (!root)
            continue; // a project without that root offers no box for it
        if (kind != format::NodeKind::ResearchRoot)
            m_roots.append(root->id);
        auto *box = new QCheckBox(QStringLiteral("Include ") + root->title, body);
        box->setObjectName(QStringLiteral("export.root.") + format::wireName(kind));
        // Set before the connection below. A toggled signal at this point would run refresh()
        // while the widgets created further down do not exist yet.
        box->setChecked(m_roots.contains(root->id));
        // Copied for the lambda, since the project it comes from is local to the constructor.
        const QString id = root->id;
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) { toggleRoot(id, on); });
        column->addWidget(box);
        m_rootBoxes.append({id, box});
    }

    m_breaksRow = new QWidget(body);
    auto *breaksLine = new QHBoxLayout(m_breaksRow);
    breaksLine->setContentsMargins(0, 0, 0, 0);
    auto *breaksLabel = new QLabel(QStringLiteral("Start chapters on a new page"), m_breaksRow);
    breaksLabel->setWordWrap(true);
    m_breaks = new shell::TolviSwitch(m_breaksRow);
    m_breaks->setObjectName(QStringLiteral("export.breaks"));
    m_breaks->setAccessibleName(breaksLabel->text());
    m_breaks->setChecked(m_newPagePerChapter);
    breaksLabel->setBuddy(m_breaks);
    breaksLine->addWidget(breaksLabel, 1);
    breaksLine->addWidget(m_breaks);
    // Only stores the value: no other control depends on it, so no refresh() is needed.
    connect(m_breaks, &QAbstractButton::toggled, this, [this](bool on) { m_newPagePerChapter = on; });
    column->addWidget(m_breaksRow);

    m_messageLabel = new QLabel(body);
    m_messageLabel->setObjectName(QStringLiteral("export.message"));
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_messageLabel);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_save = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), QStringLiteral("Save to…"), body);
    m_save->setObjectName(QStringLiteral("export.save"));
    m_share = new QPushButton(style()->standardIcon(QStyle::SP_ArrowUp), QStringLiteral("Share"), body);
    m_share->setObjectName(QStringLiteral("export.share"));
    m_share->setProperty("tolviRole", QStringLiteral("filled"));
    buttons->addWidget(m_save, 1);
    buttons->addWidget(m_share, 1);
    // The task that run() returns is dropped, so no caller sees its outcome; run() reports through
    // m_message instead.
    connect(m_save, &QPushButton::clicked, this, [this] { run(false); });
    connect(m_share, &QPushButton::clicked, this, [this] { run(true); });
    column->addLayout(buttons);

    auto *divider = new QFrame(body);
    divider->setProperty("tolviRole", QStringLiteral("divider"));
    divider->setFixedHeight(1);
    column->addWidget(divider);

    // Decided once, when the sheet is built. Without voices, a studio or a native library folder,
    // the sheet shows a disabled entry that gives the reason.
    voices::VoiceStudioPort *studio = m_services.voices ? m_services.voices->studio() : nullptr;
    if (studio && studio->nativeLibraryFolder()) {
        QPushButton *link = entryButton(QStringLiteral("export.audiobook"), QStringLiteral("Audiobook…"),
                                        QStringLiteral("The whole book read aloud, as MP3, Ogg Opus or FLAC"), body);
        link->setCursor(Qt::PointingHandCursor);
        connect(link, &QPushButton::clicked, this, [this] { openAudiobook(); });
        column->addWidget(link);
    } else {
        QPushButton *missing = entryButton(QStringLiteral("export.audiobook.missing"), QStringLiteral("Audiobook"),
                                           QStringLiteral("Not in this version: it needs natural voices"), body);
        missing->setEnabled(false);
        column->addWidget(missing);
    }
    column->addStretch(1);

    refresh();
}

QSize ExportSheet::sizeHint() const
{
    // A QScrollArea caps its own size hint, so the hint of the content is given instead to let the
    // sheet open at full height.
    return m_body->sizeHint();
}

void ExportSheet::setFormat(ExportFormat format)
{
    m_format = format;
    refresh();
}

void ExportSheet::toggleRoot(const QString &id, bool on)
{
    // Removing first keeps an id from being listed twice. A root that is ticked again goes to the
    // end: from a, b, c, turning a off and on gives b, c, a.
    m_roots.removeAll(id);
    if (on)
        m_roots.append(id);
    refresh();
}

void ExportSheet::refresh()
{
    // Safe to repeat at any time after construction, as it only copies the state of the members to
    // the widgets.
    const bool scrivener = m_format == ExportFormat::Scrivener;
    for (qsizetype i = 0; i < m_chips.size(); ++i) {
        QPushButton *chip = m_chips[i];
        const bool selected = m_formats[i] == m_format;
        if (chip->isChecked() != selected)
            chip->setChecked(selected);
        // The selected chip is filled, the others outlined.
        const QString role = selected ? QStringLiteral("filled") : QString();
        // A property that was never set reads as an empty string, so outlined chips pass this test
        // untouched on the first call.
        if (chip->property("tolviRole").toString() != role) {
            chip->setProperty("tolviRole", role);
            // Qt does not reapply a style sheet when a dynamic property changes; unpolish and
            // polish make it match the new role.
            chip->style()->unpolish(chip);
            chip->style()->polish(chip);
            chip->update();
        }
    }
    m_scrivenerNote->setVisible(scrivener);
    // Hidden boxes keep their ticks, so going back to another format restores the same choice.
    for (const auto &[id, box] : m_rootBoxes)
        box->setVisible(!scrivener);
    m_breaksRow->setVisible(!scrivener);
    m_messageLabel->setVisible(m_message.has_value());
    m_messageLabel->setText(m_message.value_or(QString()));
    // The Scrivener package ignores the roots, yet a sheet with none ticked
    // offers no export at all, so the choice reads the same for every format.
    const bool enabled = !m_busy && !m_roots.isEmpty();
    m_save->setEnabled(enabled);
    m_share->setEnabled(enabled);
}

void ExportSheet::openAudiobook()
{
    // Copied before the signal, because closing the sheet may destroy it; nothing after the emit
    // uses a member.
    std::function<void(const QString &)> push = m_services.push;
    emit closeRequested();
    if (push)
        push(QStringLiteral("/audiobook"));
}

QCoro::Task<void> ExportSheet::run(bool share)
{
    // Keeps a second run from starting while one is waiting at a co_await.
    if (m_busy)
        co_return;
    if (!m_services.session->openProject()) {
        // The sheet is opened only over an open project: a fault of the
        // caller, not something the writer can mend.
        qCCritical(lcExportSheet) << "export run without an open project";
        co_return;
    }
    // Becomes null if the sheet is destroyed during one of the waits below.
    QPointer<ExportSheet> self(this);
    // What the run needs, copied: the sheet may close before it ends.
    const ExportService &service = *m_services.service;
    shell::FileService &files = *m_services.files;
    editor::EditorDocumentPort *editorPort = m_services.editor;
    const ExportFormat format = m_format;
    const bool newPage = m_newPagePerChapter;
    const QStringList roots = m_roots;
    // Warned once for a choice of roots and breaks: the next run exports anyway.
    const QString choice = roots.join(u'\n') + (newPage ? QStringLiteral("\n+") : QStringLiteral("\n-"));
    // With roots a and b and breaks on, the choice reads "a\nb\n+". A first run that warns stores
    // it, so a second press finds it equal and exports. Turning breaks off gives "a\nb\n-", and
    // the check runs again.
    const bool warnFirst = format == ExportFormat::Pdf && m_pdfWarnedFor != choice;
    bool warned = false;
    m_busy = true;
    m_message.reset();
    refresh();

    std::optional<QString> message;
    try {
        // Awaited before the service reads the manuscript, so that edits still pending in the
        // editor can be part of the export.
        if (editorPort) {
            QCoro::Task<void> flushing = editorPort->flush();
            co_await std::move(flushing);
        }
        // Saving a Scrivener project writes a package into a picked folder. Sharing one takes the
        // last branch and goes out as bytes like the other formats. A cancelled picker leaves no
        // message.
        if (format == ExportFormat::Scrivener && !share) {
            QCoro::Task<std::optional<QString>> picking = files.pickFolder(std::nullopt);
            const std::optional<QString> folder = co_await std::move(picking);
            if (folder) {
                const QString path = service.writeScrivener(*folder);
                message = savedPackage(path);
            }
        } else if (warnFirst && !(co_await warning(service, newPage, roots, message))) {
            // Set only when a warning was really given. If the check throws, this stays false and
            // the next run checks again.
            warned = true;
        } else {
            QCoro::Task<QByteArray> exporting = service.exportFile(format, newPage, roots);
            const QByteArray bytes = co_await std::move(exporting);
            const QString name = service.fileName(format);
            // A dialog the writer cancelled leaves no message: nothing was
            // written, so nothing was shared either.
            // The writer may name the file otherwise in the dialog: the
            // message names the one written.
            if (share) {
                QCoro::Task<std::optional<QString>> sharing = files.share(name, bytes);
                const std::optional<QString> sent = co_await std::move(sharing);
                if (sent)
                    message = done(true, lastComponent(*sent));
            } else {
                QCoro::Task<std::optional<QString>> saving = files.saveAs(name, bytes);
                const std::optional<QString> written = co_await std::move(saving);
                if (written)
                    message = done(false, lastComponent(*written));
            }
        }
    } catch (const UserError &error) {
        // A UserError brings its message as a QString; other exceptions give bytes that are read
        // as UTF-8.
        message = failed(error.message());
    } catch (const std::exception &error) {
        message = failed(QString::fromUtf8(error.what()));
    }
    // From here on members are used again, so this check must stay ahead of them.
    if (!self)
        co_return;
    if (warned)
        m_pdfWarnedFor = choice;
    m_busy = false;
    m_message = message;
    refresh();
}

QCoro::Task<bool> ExportSheet::warning(const ExportService &service, bool newPage, QStringList roots,
                                       std::optional<QString> &message)
{
    // Uses its parameters and no member, as the sheet may be gone by now. The message belongs to
    // the frame of run(), which stays alive while it awaits this task.
    QCoro::Task<QString> checking = service.pdfWarning(newPage, std::move(roots));
    const QString missing = co_await std::move(checking);
    // An empty text means there is nothing to warn about, and true lets the export go on in the
    // same run.
    if (missing.isEmpty())
        co_return true;
    message = missing + QStringLiteral(" Export again to write it anyway.");
    co_return false;
}

QCoro::Task<void> showExportSheet(QWidget *context, ExportSheetServices services)
{
    // Throws when no project is open; the exception then reaches whoever awaits this task.
    auto *sheet = new ExportSheet(std::move(services));
    QPointer<ExportSheet> guard(sheet);
    // The sheet does not know its dialog, so it is looked up when the signal arrives. Rejecting
    // the dialog ends the wait below.
    QObject::connect(sheet, &ExportSheet::closeRequested, sheet, [guard] {
        if (QDialog *dialog = guard ? hostOf(guard) : nullptr)
            dialog->reject();
    });
    QCoro::Task<int> shown = shell::showSheet(context, sheet, exportSheetOptions());
    co_await std::move(shown);
}

QCoro::Task<void> showExportSheet(QWidget *context)
{
    // Services are collected inside the coroutine, so a missing provider also shows up as an
    // exception when the task is awaited.
    QCoro::Task<void> shown = showExportSheet(context, fromProviders(context));
    co_await std::move(shown);
}

} // namespace tolvi::exporting::ui

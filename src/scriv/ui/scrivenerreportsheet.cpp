/*
 * Builds the sheet that tells the writer how one import went, and shows it as a modal bottom
 * sheet. The constructor of ScrivenerReportSheet reads the report from top to bottom and adds a
 * row for each finding that has something to say: a plain row for a bare count, a ReportNotesLine
 * for a list. A ReportNotesLine is a checkable button whose checked state is its open state, so a
 * click or a key reaches setExpanded through toggled. Done only emits a signal;
 * showScrivenerReportSheet turns it into accepting the host and completes when the modal does.
 */
#include "scriv/ui/scrivenerreportsheet.h"

#include "scriv/ui/scrivsheetparts.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/tolvitheme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvi::scriv::ui {

namespace {

namespace glyph {
// Code points in the icon font that iconLabel sets; in another font they would not show these
// pictures.
inline constexpr char16_t documents = 0xe873, words = 0xe262, notes = 0xe0b9, plan = 0xe0f0, docNotes = 0xe06f,
                          images = 0xe3f4, files = 0xe226, moved = 0xe16d, placeholders = 0xe86f, skipped = 0xe15a,
                          odd = 0xe265, unreadable = 0xe001, objects = 0xe1bd, snapshots = 0xe889, warnings = 0xe002,
                          expand = 0xe5cf;
}

// Object names build on this key: "images" gives "scriv.report.images", and the parts of that line
// add ".text", ".chevron", ".entries", ".note" or ".more".
QString lineKey(const QString &name) { return QStringLiteral("scriv.report.") + name; }

// The icon and the text of a report line, in one row.
QHBoxLayout *lineRow(const QString &key, QChar icon, const QString &text, QWidget *owner)
{
    // The row has no parent yet: the labels belong to `owner`, and the caller must install the row
    // there with setLayout.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    QLabel *mark = iconLabel(icon, 20, owner);
    mark->setProperty("tolviRole", QStringLiteral("muted"));
    auto *label = new QLabel(text, owner);
    label->setObjectName(key + QStringLiteral(".text"));
    label->setWordWrap(true);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // When the text wraps, the icon stays beside its first line; the stretch of 1 gives the text
    // the remaining width.
    row->addWidget(mark, 0, Qt::AlignTop);
    row->addWidget(label, 1);
    return row;
}

QWidget *plainLine(const QString &name, QChar icon, const QString &text, QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setObjectName(lineKey(name));
    line->setAccessibleName(text);
    QHBoxLayout *row = lineRow(lineKey(name), icon, text, line);
    // Replaces lineRow's zero margins with the same ones ReportNotesLine uses, so icons and texts
    // of both kinds of line align.
    row->setContentsMargins(12, 8, 12, 8);
    line->setLayout(row);
    return line;
}

QWidget *noteEntry(const QString &key, const ImportNote &note, QWidget *parent)
{
    auto *entry = new QWidget(parent);
    entry->setObjectName(key + QStringLiteral(".note"));
    auto *column = new QVBoxLayout(entry);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(2);
    auto *title = new QLabel(note.title, entry);
    title->setWordWrap(true);
    // Left to itself, QLabel guesses the format, and a title that looks like HTML would be
    // rendered as markup. The reason below is set to plain text for the same cause.
    title->setTextFormat(Qt::PlainText);
    QString second = note.reason;
    if (note.path)
        second += QStringLiteral(" \u00b7 ") + *note.path;
    auto *reason = new QLabel(second, entry);
    reason->setProperty("tolviRole", QStringLiteral("muted"));
    reason->setWordWrap(true);
    reason->setTextFormat(Qt::PlainText);
    reason->setFont(shell::interFont(13));
    column->addWidget(title);
    column->addWidget(reason);
    entry->setAccessibleName(note.title);
    entry->setAccessibleDescription(second);
    return entry;
}

} // namespace

QString _n(qint64 count, const QString &word, const std::optional<QString> &plural)
{
    // A count of 0 takes the plural, and digits are not grouped: 12000 gives "12000 words".
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? word : plural.value_or(word + QLatin1Char('s')));
}

ReportNotesLine::ReportNotesLine(const QString &key, QChar icon, const QString &text, QList<ImportNote> notes,
                                 QWidget *parent)
    : QAbstractButton(parent), m_notes(std::move(notes))
{
    setObjectName(key);
    setText(text);
    setAccessibleName(text);
    // The checked state doubles as the open state, which isExpanded reads; there is no separate
    // flag to keep in step.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_header = new QWidget(this);
    // The header and its labels let the mouse through, so presses land on the button itself, where
    // hitButton decides.
    m_header->setAttribute(Qt::WA_TransparentForMouseEvents);
    QHBoxLayout *row = lineRow(key, icon, text, m_header);
    row->setContentsMargins(12, 8, 12, 8);
    m_chevron = iconLabel(QChar(glyph::expand), 20, m_header);
    m_chevron->setObjectName(key + QStringLiteral(".chevron"));
    m_chevron->setProperty("tolviRole", QStringLiteral("muted"));
    row->addWidget(m_chevron, 0, Qt::AlignTop);
    m_header->setLayout(row);
    m_column->addWidget(m_header);
    // toggled also fires when code calls setChecked, so the entries follow the state however it
    // changes.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) { setExpanded(on); });
}

void ReportNotesLine::setExpanded(bool expanded)
{
    // Built once, on the first opening; later toggles only show or hide the same widget, so a line
    // that stays closed never pays for its entries.
    if (expanded && !m_entries) {
        auto *entries = new QWidget(this);
        entries->setObjectName(objectName() + QStringLiteral(".entries"));
        // Children inherit the button's pointing hand, which would promise a click where the
        // entries don't take one.
        entries->setCursor(Qt::ArrowCursor);
        // The left margin of 44 is the header's margin of 12, the icon's 20 and the row spacing of
        // 12; change it along with those.
        auto *column = new QVBoxLayout(entries);
        // Under the text, past the icon.
        column->setContentsMargins(44, 0, 12, 8);
        column->setSpacing(2);
        // With 250 notes, 200 are shown and the last label reads "…and 50 more"; with exactly 200
        // that label is not made.
        const qsizetype shown = std::min<qsizetype>(m_notes.size(), shownNotes);
        for (qsizetype i = 0; i < shown; ++i)
            column->addWidget(noteEntry(objectName(), m_notes[i], entries));
        if (m_notes.size() > shownNotes) {
            auto *more = new QLabel(QStringLiteral("\u2026and ") + QString::number(m_notes.size() - shownNotes)
                                        + QStringLiteral(" more"),
                                    entries);
            more->setObjectName(objectName() + QStringLiteral(".more"));
            more->setProperty("tolviRole", QStringLiteral("muted"));
            column->addWidget(more);
        }
        m_entries = entries;
        m_column->addWidget(entries);
    }
    // Still null when the line is told to close before it was ever opened.
    if (m_entries)
        m_entries->setVisible(expanded);
    m_chevron->setText(QString(QChar(expanded ? 0xe5ce : glyph::expand))); // expand_less when open
    // The size hint has just changed, so the layout around this line must ask for it again.
    updateGeometry();
}

QSize ReportNotesLine::sizeHint() const
{
    // A layout gives hidden widgets no room, so this is the header alone while closed, and the
    // header plus the entries while open.
    return layout()->sizeHint();
}

void ReportNotesLine::paintEvent(QPaintEvent *)
{
    // Paints only the hover or press tint and the focus ring; icon, text and chevron are child
    // labels, drawn on top.
    const shell::TolviColors &c = shell::TolviThemeX::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Covers the header, not the open entries. The inset of 1 leaves room for the outer half of
    // the focus ring's pen, which is 2 wide.
    const QRectF r = QRectF(m_header->geometry()).adjusted(1, 1, -1, -1);
    if (underMouse() || isDown()) {
        QPainterPath path;
        path.addRoundedRect(r, 12, 12);
        p.fillPath(path, shell::tolviColor(c.ink, isDown() ? 0.08 : 0.04));
    }
    if (hasFocus()) {
        p.setPen(QPen(shell::tolviColor(c.primary), 2));
        p.drawRoundedRect(r, 12, 12);
    }
}

bool ReportNotesLine::hitButton(const QPoint &pos) const
{
    // QAbstractButton asks this on release as well as on press, so a press on the header that is
    // let go over the entries does not toggle.
    return m_header->geometry().contains(pos);
}

void ReportNotesLine::keyPressEvent(QKeyEvent *event)
{
    // Space is left to the base class. click() toggles because the button is checkable.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        // The event stays accepted, so Enter does not travel on to the parent widgets.
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

ScrivenerReportSheet::ScrivenerReportSheet(const ScrivImportReport &report, QWidget *parent) : QWidget(parent)
{
    // The report is read only during construction: texts are built here and lists are copied into
    // their lines, so it need not outlive this call.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scriv.report"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body is kept at the viewport's width and its texts wrap, so there should be nothing to
    // scroll sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto *body = new QWidget(scroll);
    m_body = body;
    scroll->setWidget(body);
    // On the sheet's own surface (setWidget turns the fill on).
    body->setAutoFillBackground(false);
    // The viewport fills its own background too, so both fills have to be off.
    scroll->viewport()->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 0, 24, 24);
    column->setSpacing(4);

    auto *title = new QLabel(QStringLiteral("Imported \u201c") + report.projectTitle + QStringLiteral("\u201d"), body);
    title->setObjectName(QStringLiteral("scriv.report.title"));
    title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    title->setFont(shell::titleFont());
    title->setWordWrap(true);
    title->setTextFormat(Qt::PlainText);
    column->addWidget(title);
    auto *copy = new QLabel(QStringLiteral("A copy: your Scrivener project wasn\u2019t changed."), body);
    copy->setProperty("tolviRole", QStringLiteral("muted"));
    copy->setWordWrap(true);
    column->addWidget(copy);
    column->addSpacing(8);

    // Both helpers append to the column at once, so the order of the calls below is the order on
    // the sheet.
    auto plain = [&](const char *name, char16_t icon, const QString &text) {
        column->addWidget(plainLine(QLatin1String(name), QChar(icon), text, body));
    };
    auto notes = [&](const char *name, char16_t icon, const QString &text, const QList<ImportNote> &list) {
        column->addWidget(new ReportNotesLine(lineKey(QLatin1String(name)), QChar(icon), text, list, body));
    };

    // These two lines appear even when their counts are 0; each later one is added only when it
    // has something to report.
    plain("documents", glyph::documents,
          _n(report.documents, QStringLiteral("document")) + QStringLiteral(" and ")
              + _n(report.folders, QStringLiteral("folder")) + QStringLiteral(", in Contents as in Scrivener"));
    // With 50000 words in the Draft and 62000 altogether this reads "50000 words in the Draft
    // (62000 in all)"; when the two are equal, the bracket is left out.
    QString words = _n(report.draftWords, QStringLiteral("word")) + QStringLiteral(" in the Draft");
    if (report.words != report.draftWords)
        words += QStringLiteral(" (") + QString::number(report.words) + QStringLiteral(" in all)");
    plain("words", glyph::words, words);
    if (report.notesCarried >= 1)
        plain("notes", glyph::notes,
              _n(report.notesCarried, QStringLiteral("note, comment or footnote"),
                 QStringLiteral("notes, comments and footnotes"))
                  + QStringLiteral(" moved to the documents\u2019 notes, under \u201cNotes from Scrivener\u201d"));
    // Parts that are zero are dropped: 3 characters, no places and 1 note give "In Plan: 3
    // characters, 1 note", followed by where they came from.
    if (report.characters + report.places + report.planNotes > 0) {
        QStringList parts;
        if (report.characters > 0)
            parts << _n(report.characters, QStringLiteral("character"));
        if (report.places > 0)
            parts << _n(report.places, QStringLiteral("place"));
        if (report.planNotes > 0)
            parts << _n(report.planNotes, QStringLiteral("note"));
        plain("plan", glyph::plan,
              QStringLiteral("In Plan: ") + parts.join(QStringLiteral(", "))
                  + QStringLiteral(", from Scrivener\u2019s Characters, Places and Notes folders"));
    }
    // Adding "s" to "document’s notes" would not give its plural, so the plural is passed in.
    if (report.documentNotes > 0)
        plain("docNotes", glyph::docNotes,
              _n(report.documentNotes, QStringLiteral("document\u2019s notes"), QStringLiteral("documents\u2019 notes"))
                  + QStringLiteral(" kept"));
    // From here to the unreadable documents, the count is the size of the very list the line
    // opens, so the two cannot disagree.
    if (!report.images.isEmpty())
        notes("images", glyph::images,
              _n(report.images.size(), QStringLiteral("document"))
                  + QStringLiteral(" had pictures; each picture is now \u201c[image]\u201d in the text"),
              report.images);
    if (!report.researchFiles.isEmpty())
        notes("files", glyph::files,
              _n(report.researchFiles.size(), QStringLiteral("PDF, picture or other file"),
                 QStringLiteral("PDFs, pictures and other files"))
                  + QStringLiteral(" stayed in Scrivener; a note in its place says where"),
              report.researchFiles);
    if (!report.moved.isEmpty())
        notes("moved", glyph::moved, _n(report.moved.size(), QStringLiteral("item")) + QStringLiteral(" placed differently"),
              report.moved);
    if (!report.placeholders.isEmpty())
        notes("placeholders", glyph::placeholders,
              _n(report.placeholders.size(), QStringLiteral("Scrivener placeholder"))
                  + QStringLiteral(" (word counts, numbering) kept as written; Scrivener fills these in when it compiles"),
              report.placeholders);
    if (!report.skipped.isEmpty())
        notes("skipped", glyph::skipped,
              _n(report.skipped.size(), QStringLiteral("item")) + QStringLiteral(" came in differently"), report.skipped);
    if (!report.oddParagraphs.isEmpty())
        notes("odd", glyph::odd,
              _n(report.oddParagraphs.size(), QStringLiteral("paragraph"))
                  + QStringLiteral(" from tables or with comments across lines came in as plain paragraphs"),
              report.oddParagraphs);
    if (!report.unreadable.isEmpty())
        notes("unreadable", glyph::unreadable,
              _n(report.unreadable.size(), QStringLiteral("document")) + QStringLiteral(" could only be partly read"),
              report.unreadable);
    // The report holds just a number for this and for the snapshots, so there is nothing to open.
    if (report.objectsLeftOut > 0)
        plain("objects", glyph::objects, _n(report.objectsLeftOut, QStringLiteral("embedded object")) + QStringLiteral(" left out"));
    if (report.snapshotsNotImported > 0)
        plain("snapshots", glyph::snapshots,
              QStringLiteral("Scrivener snapshots of ") + _n(report.snapshotsNotImported, QStringLiteral("document"))
                  + QStringLiteral(" weren\u2019t imported; they\u2019re still in Scrivener"));
    // Warnings are bare sentences. Each becomes a note titled "Warning" without a path, so that
    // ReportNotesLine can show them like the other lists.
    if (!report.preflightWarnings.isEmpty()) {
        QList<ImportNote> warnings;
        for (const QString &sentence : report.preflightWarnings)
            warnings.append({QStringLiteral("Warning"), sentence, std::nullopt});
        notes("warnings", glyph::warnings,
              _n(report.preflightWarnings.size(), QStringLiteral("warning")) + QStringLiteral(" before importing"),
              warnings);
    }

    column->addSpacing(12);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("Done"), body);
    done->setObjectName(QStringLiteral("scriv.report.done"));
    done->setProperty("tolviRole", QStringLiteral("filled"));
    connect(done, &QPushButton::clicked, this, &ScrivenerReportSheet::doneClicked);
    buttons->addWidget(done);
    column->addLayout(buttons);
    // Takes up spare height when the sheet is taller than its content, so the rows are not pulled
    // apart.
    column->addStretch(1);
}

QSize ScrivenerReportSheet::sizeHint() const
{
    // The outer layout has no margins, so nothing needs adding to the body's hint.
    return m_body->sizeHint();
}

QCoro::Task<void> showScrivenerReportSheet(QWidget *context, ScrivImportReport report)
{
    auto *sheet = new ScrivenerReportSheet(report);
    shell::SheetOptions options;
    // Opens at its content's height, at most 85 % of the window; scrolls past that.
    options.startFraction = 0.85;
    options.maxFraction = 0.85;
    options.dragHandle = true;
    auto *host = new shell::BottomSheet(context, sheet, options);
    // Becomes null when the host is destroyed, so a late click on Done does nothing.
    QPointer<shell::BottomSheet> guard(host);
    QObject::connect(sheet, &ScrivenerReportSheet::doneClicked, host, [guard] {
        if (guard)
            guard->accept();
    });
    QCoro::Task<int> shown = shell::showModal(host);
    // The modal's result is dropped, so Done and any other way of closing end alike. Nothing after
    // this touches the sheet or the host.
    co_await std::move(shown);
}

} // namespace tolvi::scriv::ui

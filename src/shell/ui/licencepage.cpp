/*
 * Shows the licences of the bundled works as a list of packages and, on a second page of the same
 * stack, the texts of one package. collectNext() pulls one entry at a time from the collectors and
 * reschedules itself through the event loop; add() files the entry under its packages, and
 * finish() ends the run whether it succeeded or failed. Rows already listed can be opened while
 * collecting goes on. The list and the text page share m_packages and m_texts, which are matched
 * by position.
 */
#include "licencepage.h"

#include "common/errors.h"
#include "settingsrows.h"
#include "shell/appversion.h"
#include "tolvitheme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvi::shell {

namespace {

QString pageTitle()
{
    const QString version = AppVersion::current();
    return version.isEmpty() ? QStringLiteral("Tolvi") : QStringLiteral("Tolvi ") + version;
}

// Builds the title bar of either page, with object names made from `key`. `titleLabel` may be null
// when the caller will not change the title later; the text page asks for it, because its title is
// the package's name.
QWidget *bar(QWidget *parent, const QString &title, const QString &key, QLabel **titleLabel,
             const std::function<void()> &onBack)
{
    auto *row = new QWidget(parent);
    row->setProperty("tolviRole", QStringLiteral("appBar"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 8, 16, 8);
    auto *back = new QPushButton(QStringLiteral("Back"), row);
    back->setObjectName(key + QStringLiteral(".back"));
    back->setProperty("tolviRole", QStringLiteral("text"));
    QObject::connect(back, &QPushButton::clicked, row, onBack);
    auto *label = new QLabel(title, row);
    label->setObjectName(key + QStringLiteral(".title"));
    label->setProperty("tolviRole", QStringLiteral("appBarTitle"));
    layout->addWidget(back);
    layout->addWidget(label, 1);
    if (titleLabel)
        *titleLabel = label;
    return row;
}

} // namespace

LicencePage::LicencePage(QWidget *context, const LicenceRegistry &registry)
    : TolviDialog(context)
    , m_collectors(registry.collectors())
{
    setObjectName(QStringLiteral("licences.page"));
    setProperty("tolviRole", QStringLiteral("page"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack);

    // The list of packages.
    auto *listPage = new QWidget(m_stack);
    auto *listColumn = new QVBoxLayout(listPage);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    listColumn->addWidget(bar(listPage, pageTitle(), QStringLiteral("licences"), nullptr, [this] { reject(); }));
    QScrollArea *area = nullptr;
    m_list = scrollingColumn(listPage, &area);
    listColumn->addWidget(area, 1);
    auto *intro = new QLabel(QStringLiteral("The works Tolvi contains and their licences."), listPage);
    intro->setProperty("tolviRole", QStringLiteral("muted"));
    intro->setContentsMargins(16, 8, 16, 8);
    m_list->addWidget(intro);
    // The progress bar, the failure line and the stretch must stay the last three items in this
    // order, because add() finds its place by counting back from the end.
    m_progress = new QProgressBar(listPage);
    m_progress->setObjectName(QStringLiteral("licences.progress"));
    // An empty range makes Qt show a busy indicator; the number of entries is not known in
    // advance.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_list->addWidget(m_progress);
    m_failed = new QLabel(listPage);
    m_failed->setObjectName(QStringLiteral("licences.failed"));
    m_failed->setProperty("tolviRole", QStringLiteral("muted"));
    m_failed->setWordWrap(true);
    m_failed->setContentsMargins(16, 12, 16, 12);
    m_failed->hide();
    m_list->addWidget(m_failed);
    m_list->addStretch(1);
    m_stack->addWidget(listPage);

    // One package's texts.
    auto *textPage = new QWidget(m_stack);
    auto *textColumn = new QVBoxLayout(textPage);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(0);
    textColumn->addWidget(bar(textPage, QString(), QStringLiteral("licences.text"), &m_textTitle, [this] { back(); }));
    m_text = new QPlainTextEdit(textPage);
    m_text->setObjectName(QStringLiteral("licences.text"));
    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setFont(interFont(13));
    m_text->document()->setDocumentMargin(16);
    textColumn->addWidget(m_text, 1);
    m_stack->addWidget(textPage);

    // Starts after the constructor has returned, so the caller can connect to collected() before
    // it can be emitted.
    QTimer::singleShot(0, this, [this] { collectNext(); });
}

QRect LicencePage::placement(const QRect &area) const
{
    return area;
}

// Runs the collectors in order, up to one entry per call. An empty result means that the collector
// is used up, and the loop tries the next one at once. A UserError ends the whole run, including
// the collectors not yet reached.
void LicencePage::collectNext()
{
    while (m_current < m_collectors.size()) {
        std::optional<LicenceEntry> entry;
        try {
            entry = m_collectors[m_current]->next();
        } catch (const UserError &error) {
            finish(error.message());
            return;
        }
        if (!entry) {
            ++m_current;
            continue;
        }
        add(*entry);
        // One entry per turn keeps the page answering while files are read.
        QTimer::singleShot(0, this, [this] { collectNext(); });
        return;
    }
    finish(QString());
}

void LicencePage::add(const LicenceEntry &entry)
{
    // An entry may name several packages, and a package may come in several entries. A known name
    // keeps its row and gains a text; a new one is appended to both lists, so its position never
    // changes and can be captured in the row's tap.
    for (const QString &package : entry.packages) {
        qsizetype position = m_packages.indexOf(package);
        if (position < 0) {
            position = m_packages.size();
            m_packages.append(package);
            m_texts.append(QStringList());
            auto *row = new ListRow(QStringLiteral("licences.package.") + QString::number(position), package, QString(),
                                    m_list->parentWidget());
            const int at = int(position);
            row->setTap([this, at] { openPackage(at); });
            // Before the progress bar, the failure line and the stretch.
            m_list->insertWidget(m_list->count() - 3, row);
        }
        m_texts[position].append(entry.text);
        auto *row = findChild<ListRow *>(QStringLiteral("licences.package.") + QString::number(position));
        // The count appears from the second text on: a package with one text has no subtitle, one
        // with two says "2 licences".
        if (row && m_texts[position].size() > 1)
            row->setSubtitle(QString::number(m_texts[position].size()) + QStringLiteral(" licences"));
    }
}

// An empty `failure` means that all collectors ran to their end. collected() is emitted in both
// cases, so a listener must not take it as a sign of success.
void LicencePage::finish(const QString &failure)
{
    m_collecting = false;
    m_progress->hide();
    if (!failure.isEmpty()) {
        m_failed->setText(QStringLiteral("The rest of the licences could not be read. ") + failure);
        m_failed->show();
    }
    Q_EMIT collected();
}

void LicencePage::openPackage(int position)
{
    // Also guards callers from outside, who may ask for a position that has not been collected
    // yet.
    if (position < 0 || position >= m_packages.size())
        return;
    m_textTitle->setText(m_packages[position]);
    // Joins the texts known at this moment; one that arrives while the page is open shows when the
    // package is opened again.
    m_text->setPlainText(m_texts[position].join(QStringLiteral("\n\n\u2014\n\n")));
    m_stack->setCurrentIndex(1);
    m_text->setFocus();
}

QString LicencePage::shownText() const
{
    return m_stack->currentIndex() == 1 ? m_text->toPlainText() : QString();
}

void LicencePage::back()
{
    if (m_stack->currentIndex() == 1) {
        m_stack->setCurrentIndex(0);
        return;
    }
    reject();
}

void LicencePage::keyPressEvent(QKeyEvent *event)
{
    // Escape is taken here only while a text is open; on the list it goes to the dialog's own
    // handling.
    if (event->key() == Qt::Key_Escape && m_stack->currentIndex() == 1) {
        back();
        return;
    }
    TolviDialog::keyPressEvent(event);
}

void openLicencePage(QWidget *context)
{
    auto *page = new LicencePage(context, LicenceRegistry::instance());
    showModal(page);
}

} // namespace tolvi::shell

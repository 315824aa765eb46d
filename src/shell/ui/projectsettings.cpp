/*
 * Runs the open project's settings as coroutines that look up the owner of the data in the
 * window's Providers, show a modal sheet or dialog, wait for the answer and then write through
 * that owner. The style sheet and the clear dialog only record a choice, and the coroutine that
 * opened them acts on it. The names sheet instead writes to its repository itself and reloads its
 * chips while it stays open. A dismissal ends a flow before it writes. A window can close during
 * an await, so widgets needed afterwards are held in a QPointer and tested again.
 */
#include "shell/ui/projectsettings.h"

#include "common/providers.h"
#include "data/namesrepository.h"
#include "data/planrepository.h"
#include "data/projectsession.h"
#include "shell/projectsheets.h"
#include "shell/ui/flowlayout.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/modelpicker.h"
#include "shell/ui/neighbourentries.h"
#include "shell/ui/projecttitlebutton.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/router.h"
#include "shell/ui/screenaction.h"
#include "shell/ui/tolvitheme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tolvi::shell {

namespace {

// Both values lie in Unicode's private use area, so they show as icons only when drawn with the
// icon font; set materialIconFamily() on whatever draws them.
constexpr char16_t iconAdd = 0xe145;
constexpr char16_t iconClose = 0xe5cd;

// Looks up something a flow cannot work without. A null context or a window without Providers
// throws std::logic_error, which inside a coroutine reaches whoever awaits the task. The reference
// belongs to the provider, so a coroutine must not assume it outlives the window.
template<typename T>
T &need(QWidget *context)
{
    Providers *providers = context ? Providers::of(context) : nullptr;
    if (!providers)
        throw std::logic_error("project settings: the window provides nothing");
    return providers->get<T>();
}

// The lenient counterpart of need: a null context or a window without Providers gives null, and
// callers must test the pointer. It shares its name with the standard type, which this code
// therefore always writes with its std prefix.
template<typename T>
T *optional(QWidget *context)
{
    Providers *providers = context ? Providers::of(context) : nullptr;
    return providers ? providers->find<T>() : nullptr;
}

// Walks up from the widget itself to the nearest QDialog. A content widget has no dialog above it
// until a sheet has taken it in, so callers look the host up when a click or timer fires, not
// while constructing, and accept null.
QDialog *hostOf(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (auto *dialog = qobject_cast<QDialog *>(w))
            return dialog;
    return nullptr;
}

// Plain text keeps QLabel from guessing that a string with angle brackets is rich text and
// swallowing part of it.
QLabel *sheetHeading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(interFont(20, QFont::Bold));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *mutedLine(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("tolviRole", u"muted"_s);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// An outlined button with a glyph of the icon font before its text, both in
// the colour the theme gives an outlined button's text.
class GlyphButton : public QPushButton
{
public:
    GlyphButton(char16_t glyph, const QString &text, QWidget *parent) : QPushButton(text, parent), m_glyph(glyph) {}

    // The base hint knows only the text, so 26 pixels are added: 18 for the glyph and 8 for the
    // gap after it. Without them the glyph and text would be squeezed into the padding.
    QSize sizeHint() const override { return QPushButton::sizeHint() + QSize(glyphRoom, 0); }

protected:
    // Lets the style draw the button's frame and states, then centres glyph and text as one block.
    // With a width of 160 and a text of 74, left is (160 - 74 - 26) / 2 = 30, so the glyph fills
    // 30 to 48 and the text starts at 56.
    void paintEvent(QPaintEvent *) override
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        // The style must not draw the text itself, or it would appear a second time, centred
        // without regard to the glyph.
        option.text.clear();
        QPainter p(this);
        style()->drawControl(QStyle::CE_PushButton, &option, &p, this);
        const QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Highlight);
        const int textWidth = fontMetrics().horizontalAdvance(text());
        const int left = (width() - textWidth - glyphRoom) / 2;
        QFont glyphFont(materialIconFamily());
        glyphFont.setPixelSize(18);
        p.setFont(glyphFont);
        p.setPen(ink);
        p.drawText(QRect(left, 0, 18, height()), Qt::AlignCenter, QString(QChar(m_glyph)));
        p.setFont(font());
        p.drawText(QRect(left + glyphRoom, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    static constexpr int glyphRoom = 18 + 8;
    char16_t m_glyph;
};

// ------------------------------------------------------------ author, sheets

QString authorTitle() { return u"Author"_s; }
QString authorLabel() { return u"Name, as it should appear"_s; }
QString saveText() { return u"Save"_s; }
QString fieldPerLine() { return u"One field per line"_s; }

// Fills the prompt with the stored author. With no project open, or no author set, it starts out
// empty.
PromptOptions authorOptions(const data::ProjectSession &session)
{
    PromptOptions o;
    if (session.current())
        o.initial = session.current()->meta.author.value_or(QString());
    return o;
}

// Turns the stored headings into editable text, one per line: Role and Goal become two lines. An
// empty text is allowed here, unlike in the author prompt, because that is how the headings of a
// kind are removed. The hint is only a suggestion and is not stored.
PromptOptions sheetOptions(const data::ProjectSession &session, const QString &kind)
{
    PromptOptions o;
    o.multiline = true;
    o.allowEmpty = true;
    o.hint = kind == u"character" ? u"Role\nGoal\nAppearance"_s : u"Description\nRole in the story"_s;
    if (session.current())
        o.initial = session.current()->meta.sheets.value(kind).join(u'\n');
    return o;
}

// ------------------------------------------------------------ style reference

QString styleEmptyText()
{
    return u"Write a note in Plan with a passage in the voice you want, then pick it here."_s;
}

// Takes the title from the list loaded before the sheet opened, so no second load is needed after
// the writes. An empty choice, or an id that is not in the list, reads as no reference.
QString styleNotice(const QList<format::PlanNoteRef> &notes, const QString &chosen)
{
    if (chosen.isEmpty())
        return u"No style reference."_s;
    for (const format::PlanNoteRef &n : notes)
        if (n.id == chosen)
            return u"Style reference: "_s + n.title + u'.';
    return u"No style reference."_s;
}

// The sheet's body: the empty text and "Open Plan", or the radio list. A
// choice closes the sheet; `openPlan` says the empty sheet's button was used.
class StyleSheet : public QWidget
{
public:
    // Builds one of two bodies. Without notes there is nothing to choose, not even None, so the
    // constructor returns early after the button. Clicks set a public field and accept the host
    // dialog; askStyle reads the fields once the wait is over.
    StyleSheet(const QList<format::PlanNoteRef> &notes, const QString &current)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(16, 0, 16, 16);
        column->setSpacing(8);
        column->addWidget(sheetHeading(u"Style reference"_s, this));
        if (notes.isEmpty()) {
            QLabel *empty = mutedLine(styleEmptyText(), this);
            empty->setObjectName(u"project.style.empty"_s);
            column->addWidget(empty);
            auto *open = new QPushButton(u"Open Plan"_s, this);
            open->setObjectName(u"project.style.openPlan"_s);
            open->setProperty("tolviRole", u"filled"_s);
            open->setAutoDefault(false);
            column->addWidget(open, 0, Qt::AlignLeft);
            connect(open, &QPushButton::clicked, this, [this] {
                openPlan = true;
                if (QDialog *host = hostOf(this))
                    host->accept();
            });
            open->setFocus();
            return;
        }
        // This helper captures by reference and is only used inside the constructor. The click
        // handler outlives it and therefore takes its own copy of id.
        auto add = [&](const QString &key, const QString &id, const QString &title) {
            auto *row = new ModelChoiceRow(key, id, title, QString(), this);
            row->setChecked(id == current);
            column->addWidget(row);
            connect(row, &QAbstractButton::clicked, this, [this, id] {
                chosen = id;
                if (QDialog *host = hostOf(this))
                    host->accept();
            });
            // Focus starts on the present choice, so the keyboard begins where the setting stands.
            if (id == current)
                row->setFocus();
        };
        // None carries the empty id, the same value currentStyle gives when no note is flagged, so
        // the row is checked in exactly that case.
        add(u"project.style.none"_s, QString(), u"None"_s);
        for (const format::PlanNoteRef &n : notes)
            add(u"project.style."_s + n.id, n.id, n.title);
    }

    // Unset means the sheet was dismissed, an empty string means None was picked, and anything
    // else is a note's id. The first two must stay apart: one changes nothing, the other clears
    // the flag.
    std::optional<QString> chosen;
    bool openPlan = false;
};

// Carries the answer out of the sheet by value, so that it stays valid after the widgets are gone.
// A default StylePick counts as a dismissal.
struct StylePick
{
    std::optional<QString> chosen;
    bool openPlan = false;
};

// Shows the sheet and copies the answer out of its content. The sheet is tracked by a QPointer
// because its window may destroy it during the wait; the result is then the default pick and the
// content is not touched.
QCoro::Task<StylePick> askStyle(QWidget *context, QList<format::PlanNoteRef> notes, QString current)
{
    auto *content = new StyleSheet(notes, current);
    QPointer<BottomSheet> sheet = new BottomSheet(context, content);
    sheet->setObjectName(QString::fromLatin1("project.style.sheet"));
    auto showing = showAndWait(sheet);
    co_await showing;
    StylePick pick;
    if (sheet) {
        // Read both fields before the sheet is released, since the content goes with it.
        pick.chosen = content->chosen;
        pick.openPlan = content->openPlan;
        sheet->release();
    }
    co_return pick;
}

// The notes whose flag must change for `chosen` to be the only one: those to
// clear first, the chosen one last.
QList<std::pair<QString, bool>> styleWrites(const QList<format::PlanNoteRef> &notes, const QString &chosen)
{
    // With A and C flagged and B chosen, the result is A false, C false, B true. Choosing A
    // instead gives only C false, because A already has its flag. An empty choice clears A and C
    // and sets nothing. Notes whose flag is already right cause no write.
    QList<std::pair<QString, bool>> writes;
    bool chosenHasIt = false;
    for (const format::PlanNoteRef &n : notes) {
        if (n.id == chosen)
            chosenHasIt = n.styleReference;
        else if (n.styleReference)
            writes.append({n.id, false});
    }
    if (!chosen.isEmpty() && !chosenHasIt)
        writes.append({chosen, true});
    return writes;
}

// The first flagged note counts if several are flagged. The empty string stands for none and
// matches the id of the None row.
QString currentStyle(const QList<format::PlanNoteRef> &notes)
{
    for (const format::PlanNoteRef &n : notes)
        if (n.styleReference)
            return n.id;
    return QString();
}

// ------------------------------------------------------------ AI marks

enum ClearChoice { ClearNothing = QDialog::Rejected, ClearDocument = 2, ClearProject = 3 };

// Reports its answer through the dialog's result code. The two clearing codes start at 2 so that
// they differ from both Rejected, 0, and Accepted, 1; Cancel and Escape end as Rejected.
class ClearMarksDialog : public TolviDialog
{
public:
    ClearMarksDialog(QWidget *context, bool documentOpen) : TolviDialog(context)
    {
        setObjectName(u"project.clearMarks.dialog"_s);
        setPreferredWidth(440);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);
        auto *heading = new QLabel(u"Clear AI marks?"_s, this);
        heading->setProperty("tolviRole", u"dialogTitle"_s);
        column->addWidget(heading);
        auto *line = new QLabel(u"The text stays as it is; only the margin marks go."_s, this);
        line->setWordWrap(true);
        column->addWidget(line);
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        auto *cancel = new QPushButton(u"Cancel"_s, this);
        cancel->setObjectName(u"project.clearMarks.cancel"_s);
        cancel->setProperty("tolviRole", u"text"_s);
        row->addWidget(cancel);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        // Without an open document the button is not created at all, so ClearDocument cannot be
        // returned then.
        if (documentOpen) {
            auto *here = new QPushButton(u"This document"_s, this);
            here->setObjectName(u"project.clearMarks.doc"_s);
            here->setProperty("tolviRole", u"text"_s);
            row->addWidget(here);
            connect(here, &QPushButton::clicked, this, [this] { done(ClearDocument); });
        }
        auto *all = new QPushButton(u"Whole project"_s, this);
        all->setObjectName(u"project.clearMarks.project"_s);
        all->setProperty("tolviRole", u"filled"_s);
        row->addWidget(all);
        connect(all, &QPushButton::clicked, this, [this] { done(ClearProject); });
        // Push buttons in a QDialog are auto-default, which would let Enter press one that has no
        // focus. The loop runs after the optional button is made so that it covers that one too.
        for (QPushButton *b : findChildren<QPushButton *>())
            b->setAutoDefault(false);
        column->addLayout(row);
        cancel->setFocus();
    }
};

QString clearedHere() { return u"AI marks cleared here."_s; }
QString clearedAll() { return u"AI marks cleared in this project."_s; }
QString marksFeature() { return u"Clearing AI marks"_s; }
QString noticeKey() { return u"project.notice"_s; }

// ------------------------------------------------------------ names

// One name as a chip ("names.chip." + name); the writer's own have a cross
// ("names.remove." + name).
class NameChip : public QWidget
{
public:
    // Shows the name shortened to 360 pixels, while the tooltip, the accessible name and the
    // object names keep it whole. The font is set before the text is elided, because the label's
    // metrics decide where it is cut.
    NameChip(const QString &name, bool removable, QWidget *parent) : QWidget(parent)
    {
        setObjectName(u"names.chip."_s + name);
        setAccessibleName(name);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 4, removable ? 4 : 12, 4);
        row->setSpacing(4);
        auto *label = new QLabel(this);
        label->setObjectName(u"names.chipText"_s);
        label->setTextFormat(Qt::PlainText);
        label->setFont(interFont(14));
        // A long name must not widen the sheet.
        label->setText(label->fontMetrics().elidedText(name, Qt::ElideRight, 360));
        label->setToolTip(name);
        row->addWidget(label);
        if (removable) {
            remove = new QToolButton(this);
            remove->setObjectName(u"names.remove."_s + name);
            remove->setText(QString(QChar(iconClose)));
            QFont font(materialIconFamily());
            font.setPixelSize(16);
            remove->setFont(font);
            remove->setAutoRaise(true);
            remove->setFixedSize(24, 24);
            remove->setCursor(Qt::PointingHandCursor);
            remove->setToolTip(u"Remove "_s + name);
            remove->setAccessibleName(u"Remove "_s + name);
            row->addWidget(remove);
        }
        // The 24 pixel cross and the margins of 4 above and below make 32. Chips without a cross
        // get the same height, so rows line up.
        setFixedHeight(32);
    }

    // Null on chips that cannot be removed; fill tests it before connecting.
    QToolButton *remove = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const TolviColors &c = TolviThemeX::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tolviColor(c.line), 1));
        p.setBrush(tolviColor(c.surface));
        // The half pixel inset centres the 1 pixel outline on whole pixels and keeps it inside the
        // widget, where it would otherwise be cut off at the edges.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

QString addNameTitle() { return u"Add a name"_s; }
QString nameLabel() { return u"Name"_s; }
QString addText() { return u"Add"_s; }

// Starts without chips; the owner calls rebuild after putting it in a sheet. Adding and removing
// both write to the repository and then rebuild, so the chips show what is stored and not a local
// guess.
class NamesSheet : public QWidget
{
public:
    explicit NamesSheet(data::NamesRepository &names) : m_names(names)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(16, 0, 16, 16);
        column->setSpacing(12);
        column->addWidget(sheetHeading(u"Names dictionary"_s, this));
        column->addWidget(mutedLine(u"From your characters, places and chapter titles, plus words you add."_s, this));
        m_chips = new QWidget(this);
        m_chips->setObjectName(u"names.chips"_s);
        m_flow = new FlowLayout(m_chips, 8);
        column->addWidget(m_chips);
        m_add = new GlyphButton(iconAdd, u"Add a name"_s, this);
        m_add->setObjectName(u"names.add"_s);
        m_add->setAutoDefault(false);
        column->addWidget(m_add, 0, Qt::AlignLeft);
        column->addStretch(1);
        connect(m_add, &QPushButton::clicked, this, [this] { add(); });
        m_add->setFocus();
    }

    // Drops the chips, then shows those of a fresh load.
    void rebuild() { runGuarded(this, [self = QPointer<NamesSheet>(this)] { return load(self); }); }

private:
    // Static with the QPointer as a parameter, so the coroutine's frame holds its own copy and can
    // notice that the sheet was destroyed. It loads all names, then the writer's own, and fills
    // the chips only when both have arrived.
    static QCoro::Task<void> load(QPointer<NamesSheet> self)
    {
        if (!self)
            co_return;
        self->clearChips();
        data::NamesRepository *names = &self->m_names;
        auto listing = names->all();
        const QStringList all = co_await std::move(listing);
        // A sheet closed meanwhile may have gone with the window that owned
        // the repository too, as at the end of the run.
        if (!self)
            co_return;
        auto listingOwn = names->manual();
        const QStringList own = co_await std::move(listingOwn);
        if (self)
            self->fill(all, own);
    }

    // Taking an item out of the layout hands it to the caller, but deleting it does not delete its
    // widget, so the two are disposed of separately.
    void clearChips()
    {
        while (QLayoutItem *item = m_flow->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                // Gone from sight at once: no chips show while loading.
                w->hide();
                // Deferred, because a rebuild can follow from a click on the cross of one of these
                // very chips.
                w->deleteLater();
            }
            delete item;
        }
    }

    void fill(const QStringList &all, const QStringList &own)
    {
        // Cleared again because two loads can overlap: both clear first, and without this the
        // later one would add a second set of chips to the earlier one's.
        clearChips();
        for (const QString &name : all) {
            auto *chip = new NameChip(name, own.contains(name), m_chips);
            m_flow->addWidget(chip);
            // The handler keeps its own copy of the name, so it does not depend on the list passed
            // to fill.
            if (chip->remove)
                connect(chip->remove, &QToolButton::clicked, this, [this, name] { remove(name); });
        }
        m_chips->updateGeometry();
        updateGeometry();
        // The sheet opened before the names came: it takes their height now.
        QTimer::singleShot(0, this, [this] {
            if (auto *sheet = qobject_cast<BottomSheet *>(hostOf(this)))
                sheet->fitContent();
        });
    }

    void add()
    {
        runGuarded(this, [self = QPointer<NamesSheet>(this)] { return addFlow(self); });
    }

    // A dismissed prompt and a sheet that closed meanwhile both end here without a write. The new
    // name gets no chip directly; rebuild fetches the lists again, so its place and its cross come
    // from the repository.
    static QCoro::Task<void> addFlow(QPointer<NamesSheet> self)
    {
        if (!self)
            co_return;
        auto asking = promptText(self, addNameTitle(), nameLabel(), addText());
        const std::optional<QString> name = co_await std::move(asking);
        if (!name || !self)
            co_return;
        auto adding = self->m_names.addManual(*name);
        co_await std::move(adding);
        if (self)
            self->rebuild();
    }

    // The coroutine captures a copy of the name. The argument belongs to the click handler of a
    // chip that the rebuild will delete.
    void remove(const QString &name)
    {
        runGuarded(this, [self = QPointer<NamesSheet>(this), name]() -> QCoro::Task<void> {
            if (!self)
                co_return;
            auto removing = self->m_names.removeManual(name);
            co_await std::move(removing);
            if (self)
                self->rebuild();
        });
    }

    // Not owned. Code that resumes after an await tests the QPointer to the sheet before it
    // reaches this reference.
    data::NamesRepository &m_names;
    QWidget *m_chips;
    FlowLayout *m_flow;
    QPushButton *m_add;
};

// ------------------------------------------------------------ pronunciations

QWidget *pronunciationsBody(QWidget *context)
{
    // Made without a parent; the bottom sheet that receives it takes it over.
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 0, 16, 16);
    column->setSpacing(12);
    column->addWidget(sheetHeading(u"Pronunciations"_s, body));
    const PronunciationsListEntry *entry = optional<PronunciationsListEntry>(context);
    // Three cases lead to the muted line: no entry registered, an entry without a make function,
    // and a make that returns null.
    QWidget *list = entry && entry->make ? entry->make(body) : nullptr;
    if (list) {
        column->addWidget(list, 1);
    } else {
        QLabel *line = mutedLine(u"The pronunciations list is not part of this build yet."_s, body);
        line->setObjectName(u"pron.notYet"_s);
        column->addWidget(line);
        column->addStretch(1);
    }
    return body;
}

} // namespace

void showNotInBuild(QWidget *context, const QString &feature)
{
    showNotice(context, feature + u" is not part of this build yet."_s, u"manage.notYet"_s);
}

// An empty name is treated like a dismissal, so this prompt can replace an author but not remove
// one.
QCoro::Task<void> setAuthor(QWidget *context)
{
    data::ProjectSession &session = need<data::ProjectSession>(context);
    auto asking = promptText(context, authorTitle(), authorLabel(), saveText(), authorOptions(session));
    const std::optional<QString> name = co_await std::move(asking);
    if (!name || name->isEmpty())
        co_return;
    const QString author = *name;
    // The change is a function applied to the metadata the session hands over, not to a copy read
    // before the prompt, so it alters the author alone. The name is captured by value.
    auto updating = session.updateMeta([author](const format::ProjectMeta &m) { return m.withAuthor(author); },
                                       authorTitle());
    co_await std::move(updating);
}

// A window without a session is treated like a session without a project; the overload for the
// metadata chooses the wording for both.
QString sheetSummary(QWidget *context, const QString &kind)
{
    const data::ProjectSession *session = optional<data::ProjectSession>(context);
    return sheetSummary(session ? session->current() : std::nullopt, kind);
}

// Unlike in setAuthor, an empty text is a valid answer and only a dismissal returns early. The
// kind is taken by value because it is used again after the wait.
QCoro::Task<void> setSheet(QWidget *context, QString kind)
{
    data::ProjectSession &session = need<data::ProjectSession>(context);
    const QString title = sheetTitle(kind);
    auto asking = promptText(context, title, fieldPerLine(), saveText(), sheetOptions(session, kind));
    const std::optional<QString> text = co_await std::move(asking);
    if (!text)
        co_return;
    const QStringList headings = sheetHeadings(*text);
    auto updating = session.updateMeta(
        [kind, headings](const format::ProjectMeta &m) {
            // Works on a copy of the whole map and replaces one entry, so the sheets of other
            // kinds are kept.
            QMap<QString, QStringList> sheets = m.sheets;
            sheets.insert(kind, headings);
            return m.withSheets(sheets);
        },
        title);
    co_await std::move(updating);
}

// Loads the notes, asks, then writes the difference between the flags as loaded and the choice.
// The same list serves the sheet, the writes and the notice. An exception from a write leaves the
// coroutine at once, so the later writes and the notice do not happen.
QCoro::Task<void> pickStyleReference(QWidget *context)
{
    QPointer<QWidget> guard(context);
    data::PlanRepository &plan = need<data::PlanRepository>(context);
    auto loading = plan.notes();
    const QList<format::PlanNoteRef> notes = co_await std::move(loading);
    if (!guard)
        co_return;
    auto asking = askStyle(guard, notes, currentStyle(notes));
    const StylePick pick = co_await std::move(asking);
    // The repository is the window's: gone with it, nothing more is written.
    if (!guard)
        co_return;
    // Checked first, because the empty sheet leaves chosen unset and would otherwise look like a
    // dismissal.
    if (pick.openPlan) {
        if (Router *router = Router::of(guard))
            router->go(QString::fromLatin1("/plan"));
        co_return;
    }
    if (!pick.chosen)
        co_return;
    const QList<std::pair<QString, bool>> writes = styleWrites(notes, *pick.chosen);
    // One write at a time, each awaited before the next, which keeps the order clear first, set
    // last.
    for (const std::pair<QString, bool> &write : writes) {
        auto writing = plan.setStyleReference(write.first, write.second);
        co_await std::move(writing);
        if (!guard)
            co_return;
    }
    // Also reached when nothing had to be written, so picking the current note again still
    // confirms it.
    showNotice(guard, styleNotice(notes, *pick.chosen), noticeKey());
}

// Checks the entry before asking, so nobody confirms a dialog that could not do anything, and
// looks it up again afterwards instead of keeping the first pointer across the wait.
QCoro::Task<void> clearAiMarks(QWidget *context)
{
    QPointer<QWidget> guard(context);
    const AiMarksClearEntry *entry = optional<AiMarksClearEntry>(context);
    if (!entry || !entry->clear) {
        showNotInBuild(context, marksFeature());
        co_return;
    }
    const OpenDocumentEntry *open = optional<OpenDocumentEntry>(context);
    // The button for this document needs the entry, its function and an actual open document; any
    // of them missing leaves only the whole project.
    const bool documentOpen = open && open->current && open->current().has_value();
    auto asking = showModal(new ClearMarksDialog(context, documentOpen));
    const int choice = co_await std::move(asking);
    if (choice != ClearDocument && choice != ClearProject)
        co_return;
    // The entry may have gone with its owner while the dialog was open.
    const AiMarksClearEntry *still = guard ? optional<AiMarksClearEntry>(guard) : nullptr;
    if (!still || !still->clear)
        co_return;
    // True asks for the whole project, false for the open document.
    still->clear(choice == ClearProject);
    showNotice(guard, choice == ClearProject ? clearedAll() : clearedHere(), noticeKey());
}

QCoro::Task<void> showNamesDictionary(QWidget *context)
{
    data::NamesRepository &names = need<data::NamesRepository>(context);
    auto *content = new NamesSheet(names);
    auto *sheet = new BottomSheet(context, content);
    sheet->setObjectName(QString::fromLatin1("names.sheet"));
    // Started before the sheet is shown; the names may arrive while it is open, and fill then fits
    // its height.
    content->rebuild();
    auto showing = showModal(sheet);
    co_await std::move(showing);
}

QCoro::Task<void> showPronunciations(QWidget *context)
{
    auto *sheet = new BottomSheet(context, pronunciationsBody(context));
    sheet->setObjectName(QString::fromLatin1("pron.sheet"));
    auto showing = showModal(sheet);
    co_await std::move(showing);
}

} // namespace tolvi::shell

/*
 * Asks who speaks the words at the caret and sends the choice to the editor holder as a speaker
 * tag. The plan notes are loaded first, then the current speaker, the target words and the
 * characters are gathered into one snapshot from which the sheet is built. Its rows write a
 * character id or one of two reserved values into a shared answer, which is read after the sheet
 * closes. Each wait is followed by a check that can end the work, as the screen or the document
 * may have changed. Creating a new character takes a longer path, because the document is reopened
 * on the way.
 */
#include "speakersheet.h"

#include "editor/speakermarks.h"
#include "editor/state/editorbloc.h"

#include "common/providers.h"
#include "plan/plannotescubit.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/tolvitheme.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QCoroTimer>
#include <QVBoxLayout>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace tolvi::editor {

namespace {

// The round colour badge before a character's name.
class Badge : public QWidget
{
public:
    Badge(QColor color, QWidget *parent) : QWidget(parent), m_color(color) { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        // The circle runs from 0.5 to 13.5 in a 14 pixel square, which leaves half a pixel on each
        // side for the smoothed edge.
        painter.drawEllipse(QRectF(0.5, 0.5, 13, 13));
    }

private:
    QColor m_color;
};

// One row of the sheet: a flat button holding an icon or badge, a label and
// an optional check mark; a press closes the sheet with `answer`.
QPushButton *row(QWidget *parent, const QString &key, const QString &label, QWidget *lead, bool checked,
                 std::shared_ptr<std::optional<QString>> answer, QString value)
{
    const auto &colors = shell::TolviThemeX::colors(parent);
    auto *button = new QPushButton(parent);
    button->setObjectName(key);
    button->setAccessibleName(label);
    button->setProperty("tolviRole", QStringLiteral("text"));
    button->setMinimumHeight(48);
    auto *layout = new QHBoxLayout(button);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(16);
    if (lead) {
        // Badges and glyphs are made without a parent; the row's button takes ownership here.
        lead->setParent(button);
        layout->addWidget(lead);
    }
    auto *text = new QLabel(label, button);
    text->setFont(shell::interFont(16));
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, shell::tolviColor(colors.ink));
    text->setPalette(palette);
    layout->addWidget(text, 1);
    if (checked) {
        auto *check = new QLabel(QStringLiteral("\u2713"), button);
        check->setObjectName(key + QStringLiteral(".check"));
        check->setFont(shell::interFont(18, QFont::Bold));
        // Inside the row's button the label draws in ButtonText.
        QPalette p = check->palette();
        p.setColor(QPalette::WindowText, shell::tolviColor(colors.primary));
        p.setColor(QPalette::ButtonText, shell::tolviColor(colors.primary));
        check->setPalette(p);
        layout->addWidget(check);
    }
    // The answer is stored before the dialog is accepted, since the code waiting for the sheet
    // reads it right after the close. Each row holds a share of the answer and its own copy of the
    // value.
    QObject::connect(button, &QPushButton::clicked, button, [button, answer, value] {
        *answer = value;
        for (QObject *o = button->parent(); o; o = o->parent())
            if (auto *dialog = qobject_cast<shell::TolviDialog *>(o)) {
                dialog->accept();
                break;
            }
    });
    return button;
}

QLabel *glyph(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // The same width as the colour badge, so that the labels of all rows start at the same place.
    label->setFixedWidth(14);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(shell::interFont(16, QFont::Bold));
    return label;
}

// What the sheet shows, read once before it opens. No current speaker means the caret is on no
// tagged words, and an empty target means there are no words to quote.
struct Gathered
{
    std::optional<QString> current;
    QString target;
    QList<format::CodexEntry> characters;
};

Gathered gather(const EditorState &state, const plan::PlanNotesCubit &notes)
{
    Gathered g;
    // Without an open editor only the characters are filled in, so the sheet can still be built.
    if (state.ops) {
        SpeakerOps speakers(*state.ops);
        if (auto at = speakers.speakerAtCaret())
            g.current = at->characterId();
        if (auto target = speakers.speakerTarget())
            g.target = target->text.trimmed();
    }
    g.characters = notes.state().codexOf(QStringLiteral("character"));
    return g;
}

// Builds the sheet's content without a parent, for the modal host to place. Whether there is a
// current speaker decides the title and whether the row for removing the tag appears.
QWidget *sheetContent(QWidget *context, const Gathered &g, std::shared_ptr<std::optional<QString>> answer)
{
    const auto &colors = shell::TolviThemeX::colors(context);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("speakerSheet"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 16);
    column->setSpacing(0);
    auto *title = new QLabel(g.current ? QStringLiteral("Change speaker") : QStringLiteral("Speaker"), content);
    title->setObjectName(QStringLiteral("speakerSheet.title"));
    title->setProperty("tolviRole", QStringLiteral("heading"));
    title->setFont(shell::literataFont(20, QFont::Bold));
    title->setContentsMargins(16, 8, 16, 4);
    column->addWidget(title);
    if (!g.target.isEmpty()) {
        auto *target = new QLabel(shortTarget(g.target), content);
        target->setObjectName(QStringLiteral("speakerSheet.target"));
        QFont italic = shell::literataFont(15);
        italic.setItalic(true);
        target->setFont(italic);
        target->setWordWrap(true);
        // Room for two wrapped lines and 2 pixels to spare: a line spacing of 20 gives 42.
        target->setMaximumHeight(QFontMetrics(italic).lineSpacing() * 2 + 2);
        target->setContentsMargins(16, 0, 16, 8);
        QPalette p = target->palette();
        p.setColor(QPalette::WindowText, shell::tolviColor(colors.muted));
        target->setPalette(p);
        column->addWidget(target);
    }
    for (const auto &character : g.characters) {
        const QColor color = shell::tolviColor(character.color.value_or(defaultSpeakerColour));
        // An empty current speaker equals no id, so on untagged words no row gets the check mark.
        column->addWidget(row(content, QStringLiteral("speaker.") + character.id, character.name,
                              new Badge(color, nullptr), g.current == character.id, answer, character.id));
    }
    // This row and the remove row answer with reserved values in place of an id. They travel in
    // the same string as the character ids, so no character may have an id equal to either.
    column->addWidget(row(content, QStringLiteral("speaker.new"), QStringLiteral("New character\u2026"),
                          glyph(QStringLiteral("+"), nullptr), false, answer, speakerSheetNew.toString()));
    if (g.current)
        column->addWidget(row(content, QStringLiteral("speaker.remove"), QStringLiteral("Remove speaker tag"),
                              glyph(QStringLiteral("\u2715"), nullptr), false, answer,
                              speakerSheetRemove.toString()));
    return content;
}

// Still shown and still on the same document.
bool stillThere(const QPointer<QWidget> &context, EditorBloc &bloc, const std::optional<QString> &docId)
{
    // The context is tested first, as the pointer turns null once the widget is destroyed.
    return context && context->isVisible() && bloc.state().docId == docId;
}

// A new character changes the codex's colours, which makes the holder flush
// and reopen the document; a tag sent before that reopen lands on the editor
// it replaces and is lost. Waits (at most a second) for the reopen, and no
// longer than the sheet's context is there.
QCoro::Task<void> reopenAfterNewCharacter(QPointer<QWidget> guard, EditorBloc &bloc, int revisionBefore)
{
    // 40 rounds of 25 ms make up the one second. When they run out the function returns as usual,
    // and the caller goes on with the editor that is there.
    for (int i = 0; i < 40; ++i) {
        if (!guard)
            co_return;
        // The changed revision shows that a reopen has happened, and the status that it is
        // complete. The test comes before the first sleep, so a reopen that is already over costs
        // no wait.
        if (bloc.state().docRevision != revisionBefore && bloc.state().status == EditorStatus::Ready)
            break;
        auto waiting = QCoro::sleepFor(25ms);
        co_await waiting;
    }
}

QString characterKind() { return QStringLiteral("character"); }
QString newTitle() { return QStringLiteral("New character"); }
QString newLabel() { return QStringLiteral("Name"); }
QString newConfirm() { return QStringLiteral("Add"); }

} // namespace

// A text of exactly the limit stays whole; one character more and it is cut to the limit with an
// ellipsis added, so the result is at most one character longer than the limit.
QString shortTarget(const QString &text)
{
    return text.size() > speakerTargetShown ? text.left(speakerTargetShown) + QStringLiteral("\u2026") : text;
}

// The context needs Providers that hold both the editor holder and the plan notes holder. The
// coroutine ends without a tag if the user closes the sheet or the name prompt, or if the context
// or document is gone after a wait.
QCoro::Task<void> showSpeakerSheet(QWidget *context)
{
    QPointer<QWidget> guard(context);
    auto &providers = *Providers::of(context);
    auto &bloc = providers.get<EditorBloc>();
    auto &notes = providers.get<plan::PlanNotesCubit>();
    // Read before the first wait; the later checks compare against this document.
    const std::optional<QString> docId = bloc.state().docId;

    auto loading = notes.load();
    co_await loading;
    if (!stillThere(guard, bloc, docId))
        co_return;

    // Gathered only after the load, so that the list has the loaded characters and the caret is
    // the one the sheet opens on.
    const Gathered gathered = gather(bloc.state(), notes);
    auto answer = std::make_shared<std::optional<QString>>();
    auto sheet = shell::showSheet(context, sheetContent(context, gathered, answer));
    co_await sheet;
    // An empty answer means the sheet was closed without pressing a row.
    if (!*answer || !stillThere(guard, bloc, docId))
        co_return;

    QString id = **answer;
    if (id == speakerSheetRemove) {
        // A tag event without an id takes the speaker tag away.
        bloc.add(EditorSpeakerTagged{std::nullopt});
        co_return;
    }
    if (id == speakerSheetNew) {
        auto prompt = shell::promptText(context, newTitle(), newLabel(), newConfirm());
        const std::optional<QString> name = co_await prompt;
        if (!name || !stillThere(guard, bloc, docId))
            co_return;
        // Read before the character is created, because the reopen may already happen during that
        // call. Read afterwards, it could be the new revision, and the wait below would run its
        // full second for a change that is past.
        const int revision = bloc.state().docRevision;
        // Holding the old editor's ops keeps the object alive, so the reopened editor cannot get
        // the same address and the comparison below tells the two apart.
        const auto opsBefore = bloc.state().ops;
        const auto caretBefore = opsBefore ? std::optional(opsBefore->caretForResume()) : std::nullopt;
        auto creating = notes.createCodexEntry(characterKind(), *name);
        id = co_await creating;
        // Only the context is tested here; the document is compared once the wait for the reopen
        // is over.
        if (!guard)
            co_return;
        auto reopening = reopenAfterNewCharacter(guard, bloc, revision);
        co_await reopening;
        if (!stillThere(guard, bloc, docId))
            co_return;
        // The reopened editor puts the caret at the stored resume place; the
        // tag belongs to the words the sheet was opened on.
        if (caretBefore && bloc.state().ops && bloc.state().ops != opsBefore)
            bloc.state().ops->restoreCaret(caretBefore->first, caretBefore->second);
    }
    // Reached with the id of an existing character straight from the sheet, or with the id just
    // created.
    bloc.add(EditorSpeakerTagged{id});
}

} // namespace tolvi::editor

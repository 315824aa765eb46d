/*
 * Shows the assistant's suggestion as a card and turns its buttons into calls on the request
 * holder. A new request state, a change of the open document and a palette change all end in
 * rebuild(), which discards the old content, builds a new one from the current state and has
 * fitHeight() size the card. The buttons leave the card alone: they call the port, and the state
 * it then reports brings the next rebuild. The helper widgets and the button layout work out their
 * height from a given width, which lets the card follow its wrapped text.
 */
#include "aiproposalpanel.h"
#include "shell/ui/spinner.h"

#include "editor/state/editorbloc.h"

#include "common/providers.h"
#include "shell/ui/tolvitheme.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tolvi::editor {

namespace {

// A paragraph in a chosen face, colour and line height, optionally struck
// through in another colour or set behind a bar on its left. QLabel cannot
// give the strike line its own colour or a line height.
class ParagraphText : public QWidget
{
public:
    ParagraphText(QString text, QFont font, QColor color, double lineHeight, QWidget *parent)
        : QWidget(parent), m_text(std::move(text)), m_color(color), m_lineHeight(lineHeight)
    {
        setFont(font);
        // The text is painted by hand, so the accessible name is what makes it readable to
        // assistive tools.
        setAccessibleName(m_text);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Without this flag a parent layout would not ask for heightForWidth(), and wrapped text
        // would get the height of the size hint.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    std::optional<QColor> strike;
    // Set this before the widget is laid out: a bar also narrows the text, which can add lines and
    // so change the height.
    std::optional<QColor> bar;
    const QString &text() const { return m_text; }

    bool hasHeightForWidth() const override { return true; }
    // Measuring runs the same code as painting, only without a painter, so both break the lines
    // alike. Rounding up keeps a fraction of a pixel from being cut off the last line.
    int heightForWidth(int width) const override { return int(std::ceil(layoutLines(width, nullptr))); }
    QSize sizeHint() const override { return {320, heightForWidth(320)}; }
    // The height follows the width through heightForWidth; a minimum taken at
    // a narrow width would hold the card open far taller than its text.
    QSize minimumSizeHint() const override { return {40, QFontMetrics(font()).height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (bar)
            painter.fillRect(QRect(0, 0, barWidth, height()), *bar);
        layoutLines(width(), &painter);
    }

private:
    static constexpr int barWidth = 2;
    // With a bar the text starts 10 pixels in: 2 for the bar and 8 of space.
    int inset() const { return bar ? barWidth + 8 : 0; }

    // Lays the text out at `width`; paints it when given a painter. Gives the height.
    double layoutLines(int width, QPainter *painter) const
    {
        const QFontMetricsF metrics(font());
        const double step = metrics.height() * m_lineHeight;
        // The extra line height is split evenly above and below the text. A font 20 high at line
        // height 1.45 gives a step of 29 and a lead of 4.5.
        const double lead = (step - metrics.height()) / 2;
        // Kept at 1 or more, as a width smaller than the inset would otherwise give a negative
        // line width.
        const double textWidth = std::max(1, width - inset());
        double y = 0;
        // QTextLayout handles one paragraph at a time, so each part between newlines gets its own
        // layout, while y runs on across all of them.
        for (const QString &part : m_text.split(u'\n')) {
            QTextLayout layout(part, font());
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                // The width has to be set first: it decides how much text the line takes, and so
                // where the next createLine() starts.
                line.setLineWidth(textWidth);
                line.setPosition(QPointF(inset(), y + lead));
                y += step;
            }
            layout.endLayout();
            if (painter) {
                painter->setPen(m_color);
                layout.draw(painter, QPointF());
                if (strike) {
                    for (int i = 0; i < layout.lineCount(); ++i) {
                        const QTextLine line = layout.lineAt(i);
                        // Half the x-height above the baseline is the middle of the lower-case
                        // letters. With the line at y = 4.5, an ascent of 15 and an x-height of 8,
                        // mid is 15.5 and the 1.5 pixel stroke runs from 14.75 to 16.25.
                        const double mid = line.y() + line.ascent() - metrics.xHeight() / 2;
                        // The natural width ends the stroke where the line's text ends, not at the
                        // edge of the column.
                        painter->fillRect(QRectF(inset(), mid - 0.75, line.naturalTextWidth(), 1.5), *strike);
                    }
                }
            }
        }
        // The number of lines times the step, over all parts: three lines at a step of 29 give 87.
        return y;
    }

    QString m_text;
    QColor m_color;
    double m_lineHeight;
};

// The head line's sparkle, drawn rather than set as text: the shipped faces
// have no glyph for U+2728, and no colour-emoji face can be relied on.
class Sparkle : public QWidget
{
public:
    Sparkle(QColor color, QWidget *parent) : QWidget(parent), m_color(color)
    {
        setFixedSize(22, 22);
        setAccessibleName(QStringLiteral("\u2728"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        // Each side is a curve drawn in towards the centre c, with r as the distance from there to
        // a tip. The three calls below stay inside the fixed 22 by 22 square: the large star, for
        // one, spans 1 to 17 across and 4 to 20 down.
        const auto star = [&](QPointF c, double r) {
            QPainterPath path;
            const double w = r * 0.28;
            path.moveTo(c.x(), c.y() - r);
            path.quadTo(c.x() + w, c.y() - w, c.x() + r, c.y());
            path.quadTo(c.x() + w, c.y() + w, c.x(), c.y() + r);
            path.quadTo(c.x() - w, c.y() + w, c.x() - r, c.y());
            path.quadTo(c.x() - w, c.y() - w, c.x(), c.y() - r);
            painter.drawPath(path);
        };
        star(QPointF(9, 12), 8);
        star(QPointF(17.5, 4.5), 4);
        star(QPointF(17.5, 17.5), 2.8);
    }

private:
    QColor m_color;
};

// A line that is cut with an ellipsis when it does not fit.
class ElidedLabel : public QLabel
{
public:
    ElidedLabel(QString text, QWidget *parent) : QLabel(parent), m_full(std::move(text))
    {
        setAccessibleName(m_full);
        // The Ignored policy keeps a long text from widening the card: the label takes whatever
        // width the row has left.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(m_full);
    }
    const QString &fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Always cut from m_full and not from the text on show, so that a label that grows again
        // gets its words back.
        setText(fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
    }

private:
    QString m_full;
};

// Lays its items out right-aligned, wrapping onto further rows when they do
// not fit, `spacing` apart both ways.
class RightFlowLayout : public QLayout
{
public:
    explicit RightFlowLayout(QWidget *parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    ~RightFlowLayout() override
    {
        // A QLayout subclass has to delete its own items. This frees the layout items only; the
        // widgets belong to their parent widget.
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem *item) override { m_items << item; }
    int count() const override { return int(m_items.size()); }
    // Qt walks a layout until itemAt() gives null, and value() gives just that for an index out of
    // range.
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        // QList::takeAt() needs a valid index, so the range is checked here; the null at the end
        // also stops the loop in the destructor.
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of place(), which reads only the position and width of the rectangle, so its zero
    // height does not matter.
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        place(rect, true);
    }
    QSize sizeHint() const override
    {
        int width = 0;
        // Adds one spacing per item, the last included, so the hint always has room for a single
        // row: widths 80 and 60 with spacing 4 give 148, where 144 are needed.
        for (auto *item : m_items)
            if (!item->isEmpty())
                width += item->sizeHint().width() + spacing();
        return {width, heightForWidth(width)};
    }
    QSize minimumSize() const override
    {
        QSize size;
        // As items can wrap down to one per row, the layout needs no more width than its widest
        // item.
        for (auto *item : m_items)
            size = size.expandedTo(item->minimumSize());
        return size;
    }

private:
    // Rows are filled from the first item on; each row is then set flush right.
    int place(const QRect &rect, bool apply) const
    {
        const int gap = spacing();
        // Starts with one empty row, so rows.last() is valid from the first item on.
        QList<QList<QLayoutItem *>> rows(1);
        int rowWidth = 0;
        for (auto *item : m_items) {
            // An item whose widget is hidden counts as empty and takes neither room nor a gap.
            if (item->isEmpty())
                continue;
            const int w = item->sizeHint().width();
            // With width 200, gap 4 and items of 90, 80 and 70, the first two make 174 and the
            // third would make 248, so it opens a new row. An item wider than the rectangle is
            // still placed, alone in its row.
            if (!rows.last().isEmpty() && rowWidth + gap + w > rect.width()) {
                rows.emplaceBack();
                rowWidth = 0;
            }
            rowWidth += (rows.last().isEmpty() ? 0 : gap) + w;
            rows.last() << item;
        }
        int y = rect.y();
        for (const auto &row : rows) {
            if (row.isEmpty())
                continue;
            int width = 0, height = 0;
            for (auto *item : row) {
                width += item->sizeHint().width();
                height = std::max(height, item->sizeHint().height());
            }
            width += gap * int(row.size() - 1);
            // The row's start is counted back from the right edge: in a width of 200, a row of 174
            // starts at 26. A row wider than the rectangle sticks out on the left.
            int x = rect.x() + rect.width() - width;
            for (auto *item : row) {
                if (apply)
                    item->setGeometry(QRect(QPoint(x, y), item->sizeHint()));
                x += item->sizeHint().width() + gap;
            }
            y += height + gap;
        }
        // Takes off the gap added after the last row: two rows of 30 with gap 4 give 64. With no
        // visible item the sum would be -gap, which is raised to 0.
        return std::max(0, y - rect.y() - gap);
    }

    QList<QLayoutItem *> m_items;
};

QString distinctFindings(const ai::ParagraphAttempt &attempt)
{
    QStringList texts;
    // Duplicates are dropped before the quotes are added, and the findings keep the order in which
    // they first occur. The comparison is exact, so a different letter case counts as another
    // finding.
    for (const auto &issue : attempt.issues)
        if (!texts.contains(issue.text))
            texts << issue.text;
    for (auto &text : texts)
        text = u'\u201C' + text + u'\u201D';
    return texts.join(QStringLiteral(", "));
}

} // namespace

// The parent must not be null, and both holders must be reachable through its Providers, since
// they are bound to references here.
AiProposalPanel::AiProposalPanel(QWidget *parent)
    : QFrame(parent), m_request(Providers::of(parent)->get<ai::AiRequestCubitPort>()),
      m_editor(Providers::of(parent)->get<EditorBloc>())
{
    setObjectName(QStringLiteral("ai.proposal"));
    setAttribute(Qt::WA_TranslucentBackground, false);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 70));
    setGraphicsEffect(shadow);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the width of the scroll area, so its text wraps instead of running
    // off to the side.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    layout->addWidget(m_scroll);

    // The window is looked up once. Its height limits the card, so its resizes are watched through
    // the event filter.
    m_window = parent->window();
    m_window->installEventFilter(this);
    // Set before the listener and the first rebuild(), which both compare against it.
    m_openDocId = m_editor.state().docId;
    m_requestSubscription = m_request.listen([this](const ai::AiRequestState &) { rebuild(); });
    m_editorSubscription = m_editor.listen([this](const EditorState &state) {
        // Editor states that keep the same document are ignored, so they do not replace the card's
        // widgets.
        if (state.docId != m_openDocId) {
            m_openDocId = state.docId;
            rebuild();
        }
    });
    // Picks up a proposal that was already there when the panel was created.
    rebuild();
}

AiProposalPanel::~AiProposalPanel() = default;

bool AiProposalPanel::showsFor(const ai::AiRequestState &state, const std::optional<QString> &openDocId)
{
    // The check for a missing docId matters: two empty optionals compare equal, so a request
    // without a document would otherwise match an editor with none open.
    if (state.kind == ai::RequestKind::ProjectWide || state.attempts.isEmpty() || !state.docId ||
        state.docId != openDocId)
        return false;
    // A running or failed request is shown only because attempts exist by now. A first run that
    // has produced none yet shows no card.
    return state.phase == ai::AiPhase::Proposal || state.phase == ai::AiPhase::Running ||
           state.phase == ai::AiPhase::Failed;
}

QSize AiProposalPanel::sizeHint() const
{
    QWidget *content = m_scroll->widget();
    // 480 stands in until the panel has been given a width, as the height can only be worked out
    // for a definite one.
    const int width = this->width() > 0 ? this->width() : 480;
    const int height = content && content->layout() ? content->layout()->heightForWidth(width) : 0;
    return {width, height};
}

void AiProposalPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Moved in by half a pixel so that the one-pixel edge falls on whole pixels and is not cut off
    // at the border.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    const auto &colors = shell::TolviThemeX::colors(this);
    QColor fill = shell::tolviColor(colors.surface);
    QColor edge = shell::tolviColor(colors.line);
    // A shadow does not show on a dark page: there the card's height is a
    // lighter surface and an edge lifted towards the ink, as raised surfaces
    // are shown on dark themes.
    if (shell::tolviColor(colors.background).lightnessF() < 0.5) {
        const QColor ink = shell::tolviColor(colors.ink);
        // Moves each channel the given share of the way to the ink. A channel of 0.1 with ink at
        // 0.9 becomes 0.148 at a share of 0.06 and 0.276 at 0.22.
        const auto towardsInk = [&ink](const QColor &c, double share) {
            return QColor::fromRgbF(float(c.redF() + (ink.redF() - c.redF()) * share),
                                    float(c.greenF() + (ink.greenF() - c.greenF()) * share),
                                    float(c.blueF() + (ink.blueF() - c.blueF()) * share));
        };
        fill = towardsInk(fill, 0.06);
        edge = towardsInk(edge, 0.22);
    }
    painter.fillPath(card, fill);
    painter.setPen(QPen(edge, 1));
    painter.drawPath(card);
}

void AiProposalPanel::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // The widgets take their colours when they are built, so new colours need a rebuild. It waits
    // for the event loop because it deletes child widgets, which should not happen in the middle
    // of handling this event.
    if (event->type() == QEvent::PaletteChange)
        QTimer::singleShot(0, this, [this] { rebuild(); });
}

bool AiProposalPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Only reacts to the resize; the event itself is passed on, so the window still handles it.
    if (watched == m_window && event->type() == QEvent::Resize)
        fitHeight();
    return QFrame::eventFilter(watched, event);
}

void AiProposalPanel::fitHeight()
{
    // In a window 800 high the cap is 360. Content that wants 250 makes the card 250 high; content
    // that wants 500 gets 360 and scrolls.
    const int cap = int(m_window->height() * maxHeightShare);
    setMaximumHeight(cap);
    QWidget *content = m_scroll->widget();
    // A hidden panel has no content, yet the filter still calls this on every window resize.
    if (!content)
        return;
    const int wanted = content->layout()->totalHeightForWidth(std::max(1, width()));
    setFixedHeight(std::min(cap, wanted));
}

void AiProposalPanel::rebuild()
{
    const ai::AiRequestState &state = m_request.state();
    const bool shows = showsFor(state, m_openDocId);
    // takeWidget() hands ownership back, so the old content has to be deleted here; on the first
    // call it gives null, which delete accepts. This comes before the check on shows, so a hidden
    // panel keeps no stale content.
    delete m_scroll->takeWidget();
    setVisible(shows);
    if (!shows)
        return;

    const auto &colors = shell::TolviThemeX::colors(this);
    const QColor accent = shell::tolviColor(colors.primary);
    const QColor alert = shell::tolviColor(colors.accent);
    const QColor ink = shell::tolviColor(colors.ink);
    const QColor inkMuted = shell::tolviColor(colors.muted);
    const QColor highlight = shell::tolviColor(colors.warning);
    const auto tinted = [](QWidget *widget, const QColor &color) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::Text, color);
        widget->setPalette(palette);
    };

    // showsFor() was true, so there is at least one attempt when the result of attempt() is
    // dereferenced.
    const ai::ParagraphAttempt &attempt = *state.attempt();
    const bool running = state.phase == ai::AiPhase::Running;
    // White space at either end does not count as a change. This decides both the body and the
    // buttons: when nothing changed there is nothing to accept.
    const bool same = attempt.text.trimmed() == state.paragraphText.trimmed();

    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);

    // Head line: the sparkle, the request and the attempt chips.
    auto *head = new QHBoxLayout;
    head->setSpacing(6);
    auto *sparkle = new Sparkle(accent, content);
    sparkle->setObjectName(QStringLiteral("ai.proposal.sparkle"));
    head->addWidget(sparkle);
    auto *request = new ElidedLabel(QStringLiteral("Suggestion \u00B7 ") + state.text, content);
    request->setObjectName(QStringLiteral("ai.proposal.request"));
    request->setFont(shell::interFont(12));
    tinted(request, accent);
    // The stretch gives the request all the spare width, which pushes the chips to the right edge.
    head->addWidget(request, 1);
    if (state.attempts.size() > 1) {
        for (int i = 0; i < state.attempts.size(); ++i) {
            auto *chip = new QPushButton(QString::number(i + 1), content);
            chip->setObjectName(QStringLiteral("ai.attempt.%1").arg(i));
            chip->setAccessibleName(QStringLiteral("Attempt %1").arg(i + 1));
            chip->setCheckable(true);
            // A selection out of range still marks a chip: 5 with three attempts checks the last
            // one, index 2.
            chip->setChecked(i == std::clamp(state.selected, 0, int(state.attempts.size()) - 1));
            chip->setEnabled(!running);
            chip->setProperty("tolviRole", chip->isChecked() ? QStringLiteral("filled") : QString());
            chip->setFixedHeight(28);
            connect(chip, &QPushButton::clicked, this, [this, i] {
                // Object names and this call count attempts from 0, while the label and the
                // accessible name count from 1.
                m_request.selectAttempt(i);
            });
            head->addWidget(chip);
        }
    }
    column->addLayout(head);

    // Body.
    if (same) {
        auto *text = new ParagraphText(QStringLiteral("No change suggested: this paragraph already reads that way."),
                                       shell::literataFont(15), ink, 1.45, content);
        text->setObjectName(QStringLiteral("ai.proposal.same"));
        column->addWidget(text);
    } else {
        auto *original = new ParagraphText(state.paragraphText, shell::literataFont(15), inkMuted, 1.45, content);
        original->setObjectName(QStringLiteral("ai.proposal.original"));
        original->strike = alert;
        column->addWidget(original);
        auto *proposed = new ParagraphText(attempt.text, shell::literataFont(16), accent, 1.5, content);
        proposed->setObjectName(QStringLiteral("ai.proposal.text"));
        // Set before the content is laid out, because the bar changes the inset and with it the
        // height.
        proposed->bar = accent;
        column->addWidget(proposed);
    }

    if (!attempt.issues.isEmpty()) {
        auto *lint = new QLabel(QStringLiteral("Breaks your writing rules: ") + distinctFindings(attempt), content);
        lint->setObjectName(QStringLiteral("ai.lint"));
        lint->setWordWrap(true);
        lint->setFont(shell::interFont(12));
        tinted(lint, highlight);
        column->addWidget(lint);
    }
    // A failure is added below the attempt, which stays on show, so an earlier suggestion can
    // still be answered.
    if (state.phase == ai::AiPhase::Failed && state.error) {
        auto *error = new QLabel(*state.error, content);
        error->setObjectName(QStringLiteral("ai.proposal.error"));
        error->setWordWrap(true);
        error->setFont(shell::interFont(13));
        tinted(error, alert);
        column->addWidget(error);
    }
    if (running) {
        auto *progress = new QHBoxLayout;
        progress->setSpacing(8);
        auto *spinner = new shell::Spinner(14, content);
        spinner->setColor(inkMuted);
        progress->addWidget(spinner);
        auto *label = new QLabel(state.progress.value_or(QStringLiteral("Working\u2026")), content);
        label->setObjectName(QStringLiteral("ai.proposal.progress"));
        label->setFont(shell::interFont(13));
        tinted(label, inkMuted);
        progress->addWidget(label, 1);
        column->addLayout(progress);
    }

    // Buttons, right-aligned and wrapping.
    auto *buttons = new QWidget(content);
    auto *flow = new RightFlowLayout(buttons);
    flow->setSpacing(4);
    // Builds one button that calls the given port method without arguments. The method pointer is
    // captured by value, as the click comes long after this function has returned.
    const auto button = [&](const QString &label, const QString &key, bool filled, bool enabled, void (ai::AiRequestCubitPort::*call)()) {
        auto *b = new QPushButton(label, buttons);
        b->setObjectName(key);
        b->setAccessibleName(label);
        b->setProperty("tolviRole", filled ? QStringLiteral("filled") : QStringLiteral("text"));
        b->setEnabled(enabled);
        connect(b, &QPushButton::clicked, this, [this, call] { (m_request.*call)(); });
        flow->addWidget(b);
    };
    using Port = ai::AiRequestCubitPort;
    const bool emDash = std::any_of(attempt.issues.begin(), attempt.issues.end(),
                                    [](const ai::LintIssue &issue) { return issue.kind == ai::LintKind::EmDash; });
    // Offered when at least one finding is about an em dash, and left out during a run.
    if (emDash && !running)
        button(QStringLiteral("Fix dashes"), QStringLiteral("ai.fixDashes"), false, true, &Port::fixDashes);
    // Just one of these three is added. Cancel and Reject share the key ai.reject but call
    // different methods: one stops the run, the other turns down the proposal.
    if (running)
        button(QStringLiteral("Cancel"), QStringLiteral("ai.reject"), false, true, &Port::cancel);
    else if (same)
        button(QStringLiteral("Dismiss"), QStringLiteral("ai.dismiss"), false, true, &Port::rejectProposal);
    else
        button(QStringLiteral("Reject"), QStringLiteral("ai.reject"), false, true, &Port::rejectProposal);
    button(QStringLiteral("Try again"), QStringLiteral("ai.tryAgain"), false, !running, &Port::tryAgain);
    if (!same) {
        // The last refused accept picks the filled button: Changed offers to replace anyway, Gone
        // offers to insert at the cursor, and otherwise it is a plain Accept. During a run the
        // button stays in place but is disabled.
        if (state.acceptBlocked == ai::AcceptOutcome::Changed)
            button(QStringLiteral("Replace anyway"), QStringLiteral("ai.acceptAnyway"), true, !running,
                   &Port::acceptAnyway);
        else if (state.acceptBlocked == ai::AcceptOutcome::Gone)
            button(QStringLiteral("Insert at the cursor"), QStringLiteral("ai.insertAtCursor"), true, !running,
                   &Port::insertAtCursor);
        else
            button(QStringLiteral("Accept"), QStringLiteral("ai.accept"), true, !running, &Port::acceptProposal);
    }
    column->addWidget(buttons);

    // The scroll area takes ownership of the finished content. fitHeight() has to come after this,
    // since it measures the widget the scroll area holds.
    m_scroll->setWidget(content);
    fitHeight();
}

} // namespace tolvi::editor

/*
 * Draws a flat text button that carries the open project's title and turns a click into a route
 * change. Show and parent-change events lead to bind(), which looks for the shell holder until it
 * finds one and then subscribes to it. From then on each reported state passes through titleOf()
 * into setTitle(), which keeps text, accessible name and size hint in step. A click runs open(),
 * which may reveal the open document before the router moves.
 */
#include "projecttitlebutton.h"

#include "common/providers.h"
#include "router.h"
#include "shell/appshellcubit.h"
#include "tolvitheme.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tolvi::shell {

namespace {

// The fallback covers a missing project only: one with an empty title yields an empty string, so
// the button shows just " ▾".
QString titleOf(const AppShellState &state)
{
    if (state.project)
        return state.project->meta.title;
    return QStringLiteral("No project");
}

QFont buttonFont()
{
    QFont f = interFont(11, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.3);
    return f;
}

} // namespace

ProjectTitleButton::ProjectTitleButton(bool opensContents, QWidget *parent)
    : QAbstractButton(parent)
    , m_opensContents(opensContents)
{
    setObjectName(QStringLiteral("shell.projectTitle"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(buttonFont());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setTitle(QStringLiteral("No project"));
    connect(this, &QAbstractButton::clicked, this, &ProjectTitleButton::open);
}

ProjectTitleButton::~ProjectTitleButton() = default;

QString ProjectTitleButton::shownText() const
{
    // Full case mapping: "ß" becomes "SS".
    return m_title.toUpper() + QStringLiteral(" ▾");
}

void ProjectTitleButton::setTitle(const QString &title)
{
    m_title = title;
    setText(shownText());
    setAccessibleName(QStringLiteral("Project: ") + title + QStringLiteral(". Open ") +
                      (m_opensContents ? QStringLiteral("Contents") : QStringLiteral("Manage")));
    updateGeometry();
    update();
}

bool ProjectTitleButton::event(QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)
        bind();
    return QAbstractButton::event(event);
}

void ProjectTitleButton::bind()
{
    // Show events repeat, so a holder once found is kept; this stops a second subscription. A
    // failed lookup leaves it null and the next event tries again.
    if (m_shell)
        return;
    Providers *providers = Providers::of(this);
    if (!providers)
        return;
    m_shell = providers->find<AppShellCubit>();
    if (!m_shell)
        return;
    setTitle(titleOf(m_shell->state()));
    m_sub = m_shell->listen([this](const AppShellState &state) { setTitle(titleOf(state)); });
}

void ProjectTitleButton::open()
{
    bind();
    Providers *providers = Providers::of(this);
    if (m_opensContents && providers) {
        // Both entries and their functions are optional, and current() may give no id; in each
        // case the reveal is skipped and the route still changes.
        const auto *document = providers->find<OpenDocumentEntry>();
        const auto *binder = providers->find<BinderRevealEntry>();
        if (document && document->current && binder && binder->reveal)
            if (const std::optional<QString> id = document->current())
                binder->reveal(*id);
    }
    Router *router = Router::of(this);
    if (!router && providers)
        router = providers->find<Router>();
    if (router)
        router->go(m_opensContents ? QStringLiteral("/contents") : QStringLiteral("/manage"));
}

QSize ProjectTitleButton::sizeHint() const
{
    // Measured as the painter elides it: in fractional widths with the letter
    // spacing, rounded up, so a button held to this size never cuts its own
    // last letters.
    const QFontMetricsF fm(font());
    // An advance of 80.2 gives 81 + 1 = 82, and 90 with the margins; paintEvent takes the same 8
    // off again and elides against 82.
    const int text = int(std::ceil(fm.horizontalAdvance(shownText()))) + 1;
    return {text + 8, std::max(24, QFontMetrics(font()).height() + 8)};
}

void ProjectTitleButton::paintEvent(QPaintEvent *)
{
    const TolviColors &c = TolviThemeX::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hasFocus()) {
        p.setPen(QPen(tolviColor(c.primary), 2));
        // Inset by half the pen's width, so the 2-pixel stroke stays inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
    p.setFont(font());
    p.setPen(tolviColor(c.muted));
    const QRect text = rect().adjusted(4, 0, -4, 0);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(shownText(), Qt::ElideRight, text.width()));
}

} // namespace tolvi::shell

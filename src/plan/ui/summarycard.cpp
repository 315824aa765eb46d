/*
 * Makes a framed card act as a link: a mouse release or a key press ends in open(), which pushes
 * the stored route on the router found from the card. The whole subtitle is kept apart from the
 * label's text, so every resize can shorten it afresh.
 */
#include "plan/ui/summarycard.h"

#include "shell/ui/router.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>

namespace tolvi::plan::ui {

SummaryCard::SummaryCard(const QString &objectName, const QString &accessibleName, QString route, QWidget *parent)
    : QFrame(parent)
    , m_route(std::move(route))
{
    setObjectName(objectName);
    setProperty("tolviRole", QStringLiteral("card"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(accessibleName);
}

QLabel *SummaryCard::makeSubtitle(const QString &objectName)
{
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(objectName);
    m_subtitle->setProperty("tolviRole", QStringLiteral("muted"));
    m_subtitle->setMinimumWidth(40);
    // The ignored width hint keeps a long subtitle from widening the card; the layout sets the
    // width that elide() then fits the text to.
    m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return m_subtitle;
}

void SummaryCard::setSubtitleText(const QString &text)
{
    m_subtitleText = text;
    elide();
}

void SummaryCard::elide()
{
    // A derived card may have no subtitle label yet; the text stays stored for a later call.
    if (!m_subtitle)
        return;
    m_subtitle->setText(
        m_subtitle->fontMetrics().elidedText(m_subtitleText, Qt::ElideRight, std::max(40, m_subtitle->width())));
    m_subtitle->setToolTip(m_subtitleText);
}

void SummaryCard::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    elide();
}

void SummaryCard::open()
{
    if (auto *router = shell::Router::of(this))
        router->push(m_route);
}

void SummaryCard::mouseReleaseEvent(QMouseEvent *event)
{
    // Dragging off the card before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        open();
    QFrame::mouseReleaseEvent(event);
}

void SummaryCard::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        open();
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace tolvi::plan::ui

#pragma once

#include <QFrame>
#include <QString>

class QLabel;

namespace tolvi::plan::ui {

// A Plan tab card that opens its route on a click or on Return, Enter or
// Space, with a muted one-line subtitle elided to the card's width (the
// tooltip keeps the whole text).
class SummaryCard : public QFrame
{
    Q_OBJECT
public:
    QString subtitle() const { return m_subtitleText; }

protected:
    SummaryCard(const QString &objectName, const QString &accessibleName, QString route, QWidget *parent);

    // Makes the subtitle label; call once while laying the card out.
    QLabel *makeSubtitle(const QString &objectName);
    void setSubtitleText(const QString &text);

    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void open();
    void elide();

    QString m_route;
    QLabel *m_subtitle = nullptr;
    QString m_subtitleText;
};

} // namespace tolvi::plan::ui

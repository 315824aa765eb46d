#pragma once

#include "speechholders.h"

#include "narration/bettervoicesslot.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace tolvi::voicelib::ui {

// The line under the read-aloud player that offers a better reading voice
// for this computer, and, once the writer started its download here, its
// progress and then the voice it reads with. It offers nothing once a
// reading engine was chosen by hand or while another download runs. UI
// thread; the holders outlive it.
class BetterVoicesLine : public QWidget
{
    Q_OBJECT
public:
    explicit BetterVoicesLine(SpeechHolders holders, QWidget *parent = nullptr);

    // The engine whose download this line started, if any.
    const std::optional<QString> &remembered() const { return m_remembered; }
    void refresh();

private:
    void display(const QString &key, const QString &text, const QString &actionKey = {}, const QString &action = {});

    SpeechHolders m_holders;
    SpeechWatch *m_watch;
    std::optional<QString> m_remembered;
    QLabel *m_text;
    QPushButton *m_action;
};

// The line as narration's read-aloud bar places it, over the root's holders;
// none without a voices holder.
narration::BetterVoicesLineFactory betterVoicesLineFactory(const Providers &providers);

} // namespace tolvi::voicelib::ui

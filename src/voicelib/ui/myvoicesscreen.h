#pragma once

#include "common/state/lifetime.h"
#include "common/state/subscription.h"
#include "voicelib/stores/voicelibraryport.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tolvi::voicelib {
class VoicesCubit;
}

namespace tolvi::voicelib::ui {

// The voices kept with the application for any book: each one's sample
// played or stopped, opened on the voice screen, renamed or deleted, and a
// new one made. Loaded when made and again after the voice screen closes. UI
// thread; the holder outlives it.
class MyVoicesScreen : public QWidget
{
    Q_OBJECT
public:
    explicit MyVoicesScreen(VoicesCubit &voices, QWidget *parent = nullptr);
    ~MyVoicesScreen() override;

    // How many times the list of voices was made afresh.
    int listBuilds() const { return m_listBuilds; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void rebuildList();
    QWidget *entry(const SavedVoice &voice, QWidget *parent);
    QCoro::Task<void> open(std::optional<QString> id);
    QCoro::Task<void> rename(SavedVoice voice);
    QCoro::Task<void> remove(SavedVoice voice);

    VoicesCubit &m_voices;
    Subscription m_subscription;
    QVBoxLayout *m_column;
    QLabel *m_none;
    QLabel *m_empty;
    QLabel *m_error;
    QPushButton *m_new = nullptr;
    QWidget *m_list = nullptr;
    QList<SavedVoice> m_shown;
    QHash<QString, QPushButton *> m_playButtons;
    int m_listBuilds = 0;
    Lifetime m_lifetime;
};

} // namespace tolvi::voicelib::ui

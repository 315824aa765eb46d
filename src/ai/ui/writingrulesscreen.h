#pragma once

#include "common/state/lifetime.h"

#include <QCoroTask>
#include <QWidget>

#include <array>
#include <memory>

class QLabel;
class QPushButton;

namespace tolvi {
class Clock;
}

namespace tolvi::data {
class WritingRulesRepository;
}

namespace tolvi::shell {
class SafeTextField;
class Spinner;
} // namespace tolvi::shell

namespace tolvi::ai {

struct Humaniser;

// "Writing rules" ("rules.screen"): the rules for every model, the phrases to
// avoid and each model family's extra rules, one item per line, in five
// fields ("rules." + section). "Save" floats over the page while there are
// unsaved changes; "Use defaults" shows while the writer's own rules are
// stored. Filling the fields is never an edit. UI thread.
class WritingRulesScreen : public QWidget
{
    Q_OBJECT
public:
    // `clock` times the saved message.
    WritingRulesScreen(data::WritingRulesRepository &rules, Clock &clock, QWidget *parent = nullptr);

    bool hasUnsavedChanges() const { return m_unsaved; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void open();
    void fill(const Humaniser &rules);
    void changed();
    void save();
    QCoro::Task<void> reset();
    QCoro::Task<void> leave();
    void refresh();
    void placeSave();

    data::WritingRulesRepository &m_rules;
    Clock &m_clock;
    std::array<shell::SafeTextField *, 5> m_fields{};
    QWidget *m_body = nullptr;
    QLabel *m_failure = nullptr;
    shell::Spinner *m_progress = nullptr;
    QPushButton *m_reset = nullptr;
    QPushButton *m_save = nullptr;
    bool m_loaded = false;
    bool m_unsaved = false;
    bool m_custom = false;
    bool m_asking = false;
    qint64 m_version = 1;
    Lifetime m_lifetime;
};

// A field's text as a list: its lines trimmed, the empty ones dropped.
QStringList rulesFromLines(const QString &text);

} // namespace tolvi::ai

#pragma once

#include "dictationviewdeps.h"

#include "common/state/subscription.h"
#include "dictation/commandchip.h"

#include <QWidget>

#include <optional>

class QFrame;

namespace tolvi::dictation::ui {

// The confirmation chip of the last voice command, laid across the bottom of
// the text: its sentence, then the buttons its kind and offers call for
// (Undo, Type it, Commands, Do it, Add). Nothing while there is no chip; it
// is made again only when the chip itself changes. UI thread.
class CommandChipView : public QWidget
{
public:
    explicit CommandChipView(DictationViewDeps deps, QWidget *parent = nullptr);

    // The number of times the chip was made (for tests).
    int builds() const { return m_builds; }

    QSize sizeHint() const override;

private:
    void follow(const std::optional<CommandChip> &chip);

    DictationViewDeps m_deps;
    std::optional<CommandChip> m_shown;
    QFrame *m_box = nullptr;
    int m_builds = 0;
    Subscription m_sub;
};

} // namespace tolvi::dictation::ui

#pragma once

#include "dictationviewdeps.h"

#include "common/state/subscription.h"

#include <QAbstractButton>

class QLabel;

namespace tolvi::dictation::ui {

// The round microphone button: the big one of the dictation strip (its disc
// always in the accent colour) or the small one of the keyboard row (filled
// only while dictation is starting or listening). A tap toggles dictation, a
// long press opens the dictation settings; a badge with "“" sits on its top
// right corner while a spoken quotation is open. UI thread.
class MicButton : public QAbstractButton
{
public:
    static constexpr int bigSize = 84;
    static constexpr int smallSize = 40;

    // `big`: the strip's form, else the keyboard row's.
    MicButton(DictationViewDeps deps, int size, bool big, QWidget *parent = nullptr);

    bool isBig() const { return m_big; }
    // The disc is painted in the accent colour.
    bool isFilled() const { return m_big || m_active; }
    bool isActive() const { return m_active; }
    // The icon's glyph in the shell's icon font.
    QChar icon() const;

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow(bool active, bool quoteOpen);

    DictationViewDeps m_deps;
    int m_size;
    bool m_big;
    bool m_active = false;
    QLabel *m_badge;
    Subscription m_sub;
};

} // namespace tolvi::dictation::ui

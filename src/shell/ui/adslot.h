#pragma once

#include "shell/adsservice.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace tolvi {
class Clock;
class Providers;
} // namespace tolvi

namespace tolvi::shell {

// The place of a banner ad. It loads one only while the root provides an ads
// service, one load at a time, when it is first shown and whenever its
// surroundings change (its size), and only while it has no banner shown or
// waiting. A banner that arrives for "banner_write" 3 s or more after the
// last generation change waits for the next change; otherwise it shows at
// once. With no banner shown it is an empty box of zero size; with one, a
// full-width band of the banner's height with the banner centred, named
// "adslot." + the slot id. A failing ads service leaves it empty. Banners
// are released when replaced and when the slot goes. UI thread.
class AdSlot : public QWidget
{
    Q_OBJECT
public:
    // `ads` may be null (no ads service); it and the clock outlive the slot.
    AdSlot(QString slot, int generation, AdsService *ads, const Clock &clock, QWidget *parent = nullptr);
    // Finds the ads service in the root's values; none means no loads.
    AdSlot(QString slot, int generation, const Providers &providers, QWidget *parent = nullptr);
    ~AdSlot() override;

    void setGeneration(int generation);
    int generation() const { return m_generation; }
    const QString &slot() const { return m_slot; }

    // Asks for a banner if the rules above allow one now.
    void surroundingsChanged();

    bool hasBanner() const { return m_shown.has_value(); }
    bool hasWaitingBanner() const { return m_waiting.has_value(); }
    bool isLoading() const { return m_loading; }
    int loadsStarted() const { return m_loadsStarted; }
    QWidget *band() const { return m_band; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr qint64 waitAfterMicros = 3'000'000;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<void> load();
    void showBanner(LoadedBanner banner);
    void release(std::optional<LoadedBanner> &banner);

    QString m_slot;
    int m_generation;
    AdsService *m_ads;
    const Clock &m_clock;
    qint64 m_generationAt;
    std::optional<LoadedBanner> m_shown;
    std::optional<LoadedBanner> m_waiting;
    bool m_loading = false;
    int m_loadsStarted = 0;
    QPointer<QWidget> m_band;
};

} // namespace tolvi::shell

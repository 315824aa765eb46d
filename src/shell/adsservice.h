#pragma once

#include <QCoroTask>

#include <functional>
#include <optional>

class QWidget;

namespace tolvi::shell {

// A banner ad that has been loaded. The banner slot shows its view and
// disposes it when the slot goes.
struct LoadedBanner
{
    // In logical pixels.
    double height = 0;
    std::function<QWidget *(QWidget *parent)> buildView;
    // Releases the ad.
    std::function<void()> dispose;
};

// The banner ad service. UI thread.
class AdsService
{
public:
    virtual ~AdsService() = default;

    // Called once after the root view runs, never awaited.
    virtual QCoro::Task<void> start() = 0;
    virtual QCoro::Task<std::optional<LoadedBanner>> loadBanner(double availableWidth) = 0;
    // The settings screen offers the privacy options when this is true.
    virtual QCoro::Task<bool> privacyOptionsRequired() = 0;
    virtual QCoro::Task<void> showPrivacyOptions() = 0;
};

// The only ads service of the desktop: it never shows a banner.
class NoAdsService : public AdsService
{
public:
    QCoro::Task<void> start() override;
    QCoro::Task<std::optional<LoadedBanner>> loadBanner(double availableWidth) override;
    QCoro::Task<bool> privacyOptionsRequired() override;
    QCoro::Task<void> showPrivacyOptions() override;
};

} // namespace tolvi::shell

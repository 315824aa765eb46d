/*
 * Answers every ads request at once with nothing: no banner, no privacy options, and tasks that
 * finish without suspending.
 */
#include "adsservice.h"

namespace tolvi::shell {

QCoro::Task<void> NoAdsService::start()
{
    co_return;
}

QCoro::Task<std::optional<LoadedBanner>> NoAdsService::loadBanner(double)
{
    co_return std::nullopt;
}

QCoro::Task<bool> NoAdsService::privacyOptionsRequired()
{
    co_return false;
}

QCoro::Task<void> NoAdsService::showPrivacyOptions()
{
    co_return;
}

} // namespace tolvi::shell

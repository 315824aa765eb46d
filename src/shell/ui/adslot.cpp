/*
 * Loads a banner in a coroutine and shows it in a band, or holds it back until the generation
 * changes. Showing the slot or changing its width leads through surroundingsChanged() to load(),
 * which hands its result to showBanner() or to m_waiting. The loading flag and the two optional
 * banners together block a second request. Each stored banner leaves through release(), or moves
 * from waiting to shown.
 */
#include "shell/ui/adslot.h"

#include "common/clock.h"
#include "common/providers.h"

#include <QHBoxLayout>
#include <QResizeEvent>

namespace tolvi::shell {

namespace {
QString bannerWrite() { return QStringLiteral("banner_write"); }
} // namespace

AdSlot::AdSlot(QString slot, int generation, AdsService *ads, const Clock &clock, QWidget *parent)
    : QWidget(parent), m_slot(std::move(slot)), m_generation(generation), m_ads(ads), m_clock(clock),
      m_generationAt(clock.monotonicMicros())
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // No height until showBanner() sets one, so an empty slot takes no room in its layout.
    setFixedHeight(0);
}

AdSlot::AdSlot(QString slot, int generation, const Providers &providers, QWidget *parent)
    : AdSlot(std::move(slot), generation, providers.find<AdsService>(), systemClock(), parent)
{
}

AdSlot::~AdSlot()
{
    release(m_shown);
    release(m_waiting);
}

QSize AdSlot::sizeHint() const
{
    // Adding 0.5 rounds to the nearest pixel: a height of 49.6 gives 50. showBanner() rounds the
    // same way.
    return m_shown ? QSize(0, int(m_shown->height + 0.5)) : QSize(0, 0);
}

void AdSlot::release(std::optional<LoadedBanner> &banner)
{
    if (!banner)
        return;
    if (banner->dispose) {
        try {
            banner->dispose();
        } catch (...) {
            // A banner that fails to let go must not take the screen with it.
        }
    }
    // Emptied even when dispose threw, so no banner is disposed twice through here.
    banner.reset();
}

void AdSlot::setGeneration(int generation)
{
    // Returning early keeps the old start time; a repeated number must not restart the 3 s.
    if (generation == m_generation)
        return;
    m_generation = generation;
    m_generationAt = m_clock.monotonicMicros();
    if (m_waiting) {
        LoadedBanner next = std::move(*m_waiting);
        m_waiting.reset();
        showBanner(std::move(next));
    }
}

void AdSlot::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    surroundingsChanged();
}

void AdSlot::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // showBanner() changes the slot's height itself; only a new width counts as changed
    // surroundings.
    if (event->oldSize().width() != width())
        surroundingsChanged();
}

void AdSlot::surroundingsChanged()
{
    if (!m_ads || m_loading || m_shown || m_waiting)
        return;
    // The task starts running at once, so m_loading is set before this call returns, and it runs
    // on after the handle is dropped.
    auto loading = load();
    Q_UNUSED(loading);
}

QCoro::Task<void> AdSlot::load()
{
    QPointer<AdSlot> self = this;
    m_loading = true;
    ++m_loadsStarted;
    std::optional<LoadedBanner> banner;
    try {
        const double width = window() ? window()->width() : this->width();
        auto asking = m_ads->loadBanner(width);
        banner = co_await asking;
    } catch (...) {
        // No banner: the slot stays empty and takes no space.
        banner.reset();
    }
    // The slot was deleted during the wait. Its destructor could not know of this banner, so it is
    // disposed here and no member is touched.
    if (!self) {
        if (banner && banner->dispose)
            banner->dispose();
        co_return;
    }
    m_loading = false;
    if (!banner)
        co_return;
    // With a change at 10 s, a banner arriving at 12.9 s shows at once, while one at 13 s is late
    // and waits in the "banner_write" slot.
    const bool late = m_clock.monotonicMicros() - m_generationAt >= waitAfterMicros;
    if (late && m_slot == bannerWrite())
        m_waiting = std::move(banner);
    else
        showBanner(std::move(*banner));
}

void AdSlot::showBanner(LoadedBanner banner)
{
    release(m_shown);
    delete m_band;
    m_shown = std::move(banner);
    auto *band = new QWidget(this);
    band->setObjectName(QStringLiteral("adslot.") + m_slot);
    auto *row = new QHBoxLayout(band);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    if (m_shown->buildView) {
        if (QWidget *view = m_shown->buildView(band))
            row->addWidget(view, 0, Qt::AlignCenter);
    }
    row->addStretch(1);
    m_band = band;
    const int h = int(m_shown->height + 0.5);
    setFixedHeight(h);
    // Made for the first banner and reused for later ones; deleting the old band has already taken
    // it out of the layout.
    if (!layout()) {
        auto *own = new QHBoxLayout(this);
        own->setContentsMargins(0, 0, 0, 0);
    }
    layout()->addWidget(band);
    band->show();
    updateGeometry();
}

} // namespace tolvi::shell

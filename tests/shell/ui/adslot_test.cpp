/*
 * Takes an ad slot through loading, showing, holding back and releasing a banner. FakeAds suspends
 * each request on a gate until the test calls answer(), so a test can act while a load is running,
 * and FakeClock decides how late the answer seems to be. The `disposed` counter shows whether a
 * banner was given back, including one that arrives after its slot has gone.
 */
#include "shell/ui/adslot.h"

#include "uitest.h"

#include "common/fakeclock.h"
#include "common/providers.h"

#include <QCoroSignal>

#include <coroutine>
#include <QLabel>
#include <QVBoxLayout>

#include <stdexcept>

using namespace tolvi;
using namespace tolvi::shell;

namespace {

// Answers each banner request when the test opens its gate.
class FakeAds : public AdsService
{
    // Waits for the gate's next rename. A handler without arguments: one
    // taking the signal's own would bind its private tag to null.
    struct Opened
    {
        QObject *gate;
        QMetaObject::Connection connection;
        // Suspends even if the gate was renamed before, so a request can only be answered by a
        // later answer().
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting)
        {
            connection = QObject::connect(gate, &QObject::objectNameChanged, gate, [this, waiting] {
                // Disconnected before resuming, because resuming may run the coroutine to its end
                // and destroy the frame that holds this awaiter and its connection. Left
                // connected, the next rename would resume a handle that is no longer waiting.
                QObject::disconnect(connection);
                waiting.resume();
            });
        }
        void await_resume() const noexcept {}
    };

public:
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<bool> privacyOptionsRequired() override { co_return false; }
    QCoro::Task<void> showPrivacyOptions() override { co_return; }
    QCoro::Task<std::optional<LoadedBanner>> loadBanner(double availableWidth) override
    {
        // A QCoro task runs at once up to its first suspension, so the count and the width are
        // there as soon as the slot has asked.
        ++requests;
        widths.append(availableWidth);
        co_await Opened{&gate, {}};
        // Read after the gate opens, so the value at the time of answer() counts, not the one at
        // the time of the request.
        if (failing)
            throw std::runtime_error("no network");
        LoadedBanner banner;
        banner.height = 50;
        banner.buildView = [](QWidget *parent) {
            auto *view = new QLabel(QStringLiteral("banner"), parent);
            view->setFixedSize(320, 50);
            return view;
        };
        // Captures the fake itself, so a slot that holds a banner has to be deleted before the
        // fake goes, as the tests do.
        banner.dispose = [this] { ++disposed; };
        co_return banner;
    }
    // Lets the waiting request answer.
    void answer() { gate.setObjectName(gate.objectName() + QLatin1Char('x')); }

    // The signal comes only when the name really changes, so answer() adds one more letter each
    // time. It wakes all requests waiting at that moment.
    QObject gate;
    int requests = 0;
    int disposed = 0;
    bool failing = false;
    QList<double> widths;
};

class AdSlotTest : public test::WindowTest
{
public:
    // The window owns the slot, but a test may delete it earlier to see what it releases. It
    // starts at generation 0.
    AdSlot *slot(const QString &id, AdsService *service)
    {
        auto *s = new AdSlot(id, 0, service, clock, &window);
        column->addWidget(s);
        s->show();
        return s;
    }
    void settle() { test::settleEvents(); }

    FakeClock clock;
    FakeAds ads;
    QVBoxLayout *column = new QVBoxLayout(&window);
};

} // namespace

TEST_F(AdSlotTest, LoadsOneAtATimeAndShowsAFullWidthBand)
{
    AdSlot *s = slot(QStringLiteral("banner_lists"), &ads);
    EXPECT_EQ(ads.requests, 1) << "a load right after it is first shown";
    // Resized while the request is waiting: the width recorded must stay the 800 of the time it
    // was made.
    window.resize(700, 600);
    s->surroundingsChanged();
    EXPECT_EQ(ads.requests, 1) << "one load at a time";
    EXPECT_EQ(ads.widths.value(0), 800.0) << "as wide as the window";
    clock.advance(std::chrono::seconds(10));
    ads.answer();
    ASSERT_TRUE(test::waitUntil([&] { return s->hasBanner(); }));
    EXPECT_FALSE(s->isLoading());
    QWidget *band = window.findChild<QWidget *>(QStringLiteral("adslot.banner_lists"));
    ASSERT_NE(band, nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return s->height() == 50 && band->width() == s->width(); }));
    s->surroundingsChanged();
    EXPECT_EQ(ads.requests, 1) << "no load while a banner is shown";
    delete s;
    EXPECT_EQ(ads.disposed, 1) << "released with the slot";
}

TEST_F(AdSlotTest, ALateWriteBannerWaitsForTheNextGeneration)
{
    // The limit is 3000 ms and counts as late: 2999 shows the banner at once, 3000 holds it back.
    // It applies to the write slot only, as the lists slot shows its banner even after 9000.
    const struct
    {
        const char *name;
        const char *slotId;
        std::chrono::milliseconds after;
        bool waits;
    } cases[] = {
        {"write, 3 s late", "banner_write", std::chrono::milliseconds(3000), true},
        {"write, just in time", "banner_write", std::chrono::milliseconds(2999), false},
        {"lists, late", "banner_lists", std::chrono::milliseconds(9000), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fake is shared by all rows of the table, so releases are counted from here.
        const int disposedBefore = ads.disposed;
        AdSlot *s = slot(QString::fromLatin1(c.slotId), &ads);
        clock.advance(c.after);
        ads.answer();
        // Waits for the load to end, not for a banner, since a banner held back never makes
        // hasBanner() true by itself.
        ASSERT_TRUE(test::waitUntil([&] { return !s->isLoading(); }));
        EXPECT_EQ(s->hasWaitingBanner(), c.waits);
        EXPECT_EQ(s->hasBanner(), !c.waits);
        if (c.waits) {
            settle();
            EXPECT_EQ(s->height(), 0);
            // Moving on from generation 0 brings out the held banner without a new request.
            s->setGeneration(1);
            EXPECT_TRUE(s->hasBanner());
            EXPECT_FALSE(s->hasWaitingBanner());
            EXPECT_NE(window.findChild<QWidget *>(QStringLiteral("adslot.banner_write")), nullptr);
        }
        delete s;
        EXPECT_EQ(ads.disposed, disposedBefore + 1);
    }
}

TEST_F(AdSlotTest, StaysEmptyWithoutAServiceWithNoAdsAndWhenTheServiceFails)
{
    Providers none;
    auto *absent = new AdSlot(QStringLiteral("banner_lists"), 0, none, &window);
    column->addWidget(absent);
    absent->show();
    EXPECT_EQ(absent->loadsStarted(), 0);

    NoAdsService noAds;
    AdSlot *empty = slot(QStringLiteral("banner_write"), &noAds);
    auto *below = new QLabel(QStringLiteral("below"), &window);
    column->addWidget(below);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    ASSERT_TRUE(test::waitUntil([&] { return !empty->isLoading(); }));
    EXPECT_GE(empty->loadsStarted(), 1) << "and again as its surroundings change, each answered with none";
    EXPECT_FALSE(empty->hasBanner());
    settle();
    EXPECT_EQ(empty->height(), 0) << "takes no space";
    EXPECT_EQ(empty->sizeHint(), QSize(0, 0));

    ads.failing = true;
    AdSlot *failing = slot(QStringLiteral("banner_lists"), &ads);
    // The exception is thrown inside the awaited request, so the slot has to catch it, end its
    // loading state and stay empty.
    ads.answer();
    ASSERT_TRUE(test::waitUntil([&] { return !failing->isLoading(); }));
    EXPECT_FALSE(failing->hasBanner());
    EXPECT_EQ(failing->height(), 0);

    // A slot that goes while its load runs releases the banner that comes late.
    ads.failing = false;
    AdSlot *gone = slot(QStringLiteral("banner_lists"), &ads);
    ASSERT_TRUE(gone->isLoading());
    const int disposed = ads.disposed;
    // No banner has reached the slot yet, so deleting it releases nothing. The count can rise only
    // once answer() lets the request produce one, and then the load has to give it back without a
    // slot.
    delete gone;
    ads.answer();
    EXPECT_TRUE(test::waitUntil([&] { return ads.disposed == disposed + 1; }));
}

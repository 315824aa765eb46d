/*
 * Checks how Cubit publishes states to its listeners and how Bloc runs event handlers that may
 * suspend. Counter emits directly, while DocBloc turns events into states through plain and
 * coroutine handlers. Gate holds such a handler at its wait until the test releases it, which
 * makes the interleaving exact. Listeners append to a list of strings, so each test compares one
 * sequence covering both content and order.
 */
#include "common/state/bloc.h"
#include "common/state/cubit.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <coroutine>
#include <optional>
#include <string>
#include <utility>
#include <variant>

using namespace tolvi;

namespace {

class Counter : public Cubit<int>
{
public:
    Counter() : Cubit<int>(0) {}
    void set(int value) { emitState(value); }
};

// A wait that the test releases by hand, so a handler suspends without a timer.
struct Gate
{
    // There is room for one waiting coroutine; a second wait before the release would overwrite
    // the first handle.
    std::coroutine_handle<> waiting;
    bool open = false;

    auto wait()
    {
        struct Awaiter
        {
            Gate &gate;
            // An open gate does not suspend at all, so the handler runs through in one go.
            bool await_ready() const noexcept { return gate.open; }
            void await_suspend(std::coroutine_handle<> h) noexcept { gate.waiting = h; }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }
    void release()
    {
        // Opening comes before resuming, so that a further wait in the resumed code passes
        // straight through.
        open = true;
        // The handle is cleared before the resume, so a second release cannot resume the same
        // coroutine again. With nobody waiting, only the flag changes.
        if (waiting)
            std::exchange(waiting, {}).resume();
    }
};

struct Load { QString name; };
struct Rename { QString name; };
struct Fail {};
struct FailAfterWait { QString why; };
using DocEvent = std::variant<Load, Rename, Fail, FailAfterWait>;

struct DocState
{
    QString name;
    bool loading = false;
    bool operator==(const DocState &) const = default;
};

// Handlers capture the gate by reference, so it must outlive the Bloc and any handler still
// waiting; the tests declare it first for that reason.
class DocBloc : public Bloc<DocEvent, DocState>
{
public:
    explicit DocBloc(Gate &gate) : Bloc(DocState{})
    {
        on<Load>([this, &gate](const Load &e, Emitter<DocState> out) -> QCoro::Task<void> {
            // Keeps the current name and only sets the loading flag, so from the initial state
            // listeners see an empty name that is loading, recorded as "*".
            out(DocState{state().name, true});
            co_await gate.wait();
            // The Bloc may be closed or destroyed during the wait. From here the handler uses only
            // the emitter and the event, not state() or other members.
            if (out.isClosed())
                co_return;
            out(DocState{e.name, false}); // the event must still be alive here
        });
        // Keeps the loading flag, so a rename during a load is recorded as "notes*".
        on<Rename>([this](const Rename &e) { emitState(DocState{e.name, state().loading}); });
        on<Fail>([](const Fail &) { throw std::runtime_error("boom"); });
        on<FailAfterWait>([&gate](const FailAfterWait &e) -> QCoro::Task<void> {
            co_await gate.wait();
            throw std::runtime_error(e.why.toStdString());
        });
    }
    int errors = 0;
    std::string lastError;

protected:
    // Counts the failures and keeps the last text, so tests can tell when a throw arrived and
    // which one.
    void onError(const std::exception &error) override
    {
        ++errors;
        lastError = error.what();
    }
};

QStringList record(const DocState &s) { return {s.name + (s.loading ? u"*"_qs : u""_qs)}; }

} // namespace

TEST(Cubit, PublishesEachChangeInOrderToListenersInSubscriptionOrder)
{
    Counter c;
    QStringList seen;
    auto a = c.listen([&](int s) { seen << u"a%1"_qs.arg(s); });
    auto b = c.listen([&](int s) { seen << u"b%1"_qs.arg(s); });
    // A state equal to the current one is not published, so of the four calls only 1 and 2 reach
    // the listeners.
    c.set(0); // equal to the initial state
    c.set(1);
    c.set(1);
    c.set(2);
    EXPECT_EQ(seen, (QStringList{u"a1"_qs, u"b1"_qs, u"a2"_qs, u"b2"_qs}));
    EXPECT_EQ(c.state(), 2);
}

TEST(Cubit, SubscriptionEndsOnDestructionAlsoDuringDelivery)
{
    Counter c;
    QStringList seen;
    std::optional<Subscription> second;
    {
        // This subscription ends with its block, before anything is emitted.
        auto gone = c.listen([&](int s) { seen << u"gone%1"_qs.arg(s); });
    }
    auto first = c.listen([&](int s) {
        seen << u"first%1"_qs.arg(s);
        second.reset(); // a listener that ends a later one mid-delivery
    });
    // Subscribed after "first", so it is next in line when "first" cancels it; it must miss even
    // the state being delivered.
    second.emplace(c.listen([&](int s) { seen << u"second%1"_qs.arg(s); }));
    c.set(1);
    c.set(2);
    EXPECT_EQ(seen, (QStringList{u"first1"_qs, u"first2"_qs}));
}

TEST(Cubit, StatesEmittedByAListenerFollowTheOneBeingDelivered)
{
    Counter c;
    QStringList seen;
    auto a = c.listen([&](int s) {
        seen << u"a%1"_qs.arg(s);
        if (s == 1)
            c.set(2);
    });
    auto b = c.listen([&](int s) { seen << u"b%1"_qs.arg(s); });
    // Emitting 2 from within the delivery of 1 must wait until b has seen 1. A nested delivery
    // would give a1, a2, b2, b1.
    c.set(1);
    EXPECT_EQ(seen, (QStringList{u"a1"_qs, u"b1"_qs, u"a2"_qs, u"b2"_qs}));
}

TEST(Cubit, IgnoresEmitAfterCloseAndSubscriptionsMayOutliveIt)
{
    QStringList seen;
    Subscription kept;
    {
        Counter c;
        kept = c.listen([&](int s) { seen << QString::number(s); });
        c.set(1);
        c.close();
        EXPECT_TRUE(c.isClosed());
        // Ignored after close: the state stays at 1 and no listener is called.
        c.set(5);
        EXPECT_EQ(c.state(), 1);
        auto late = c.listen([&](int) { seen << u"late"_qs; });
        c.set(6);
    }
    kept.cancel(); // the holder is gone: nothing to do, no crash
    EXPECT_EQ(seen, QStringList{u"1"_qs});
}

TEST(Bloc, HandlesLaterEventsWhileAnEarlierHandlerWaits)
{
    Gate gate;
    DocBloc bloc(gate);
    QStringList seen;
    auto sub = bloc.listen([&](const DocState &s) { seen << record(s); });

    bloc.add(Load{u"draft"_qs});
    EXPECT_EQ(seen, QStringList{u"*"_qs}); // ran up to its wait
    bloc.add(Rename{u"notes"_qs});         // handled while Load waits
    EXPECT_EQ(bloc.state().name, u"notes"_qs);
    // Resumes Load on this call stack. It finishes with its own name, so "draft" replaces "notes"
    // and the loading mark goes.
    gate.release();
    EXPECT_EQ(seen, (QStringList{u"*"_qs, u"notes*"_qs, u"draft"_qs}));
}

TEST(Bloc, HandlerResumingAfterCloseOrDestructionPublishesNothing)
{
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "closed");
        Gate gate;
        auto bloc = std::make_unique<DocBloc>(gate);
        QStringList seen;
        auto sub = bloc->listen([&](const DocState &s) { seen << record(s); });
        bloc->add(Load{u"draft"_qs});
        if (destroy)
            bloc.reset();
        else
            bloc->close();
        // When the Bloc was destroyed, the suspended handler still resumes here, so its frame and
        // its event must have outlived the Bloc.
        gate.release();
        EXPECT_EQ(seen, QStringList{u"*"_qs});
        if (bloc) {
            bloc->add(Rename{u"x"_qs});
            // Still loading with an empty name: Load never published its end, and the rename after
            // close was ignored.
            EXPECT_EQ(bloc->state(), (DocState{u""_qs, true}));
        }
    }
}

TEST(Bloc, EventsAddedByAListenerWaitForTheCurrentHandlerAndErrorsDoNotStopIt)
{
    Gate gate;
    // Opened in advance so that Load does not suspend and emits both its states within one add.
    gate.open = true;
    DocBloc bloc(gate);
    QStringList seen;
    auto sub = bloc.listen([&](const DocState &s) {
        seen << record(s);
        if (s.name == u"a"_qs)
            bloc.add(Rename{u"b"_qs});
    });
    // A throwing handler comes first, to show that the events after it still run.
    bloc.add(Fail{});
    bloc.add(Load{u"a"_qs}); // emits "*", then "a"; Rename must come after "a"
    EXPECT_EQ(seen, (QStringList{u"*"_qs, u"a"_qs, u"b"_qs}));
    EXPECT_EQ(bloc.errors, 1);
}

// The throw travels out of a suspended coroutine handler through the Bloc's
// own await, the path where GCC 12 once freed temporaries twice; under
// AddressSanitizer a regression there is a heap fault.
TEST(Bloc, ACoroutineHandlerThatThrowsAfterItsWaitReachesOnErrorAndLaterEventsRun)
{
    Gate gate;
    DocBloc bloc(gate);
    bloc.add(FailAfterWait{u"disk went away"_qs});
    // The handler is still at its wait, so nothing has been thrown yet.
    EXPECT_EQ(bloc.errors, 0);
    bloc.add(Rename{u"notes"_qs});
    gate.release();
    EXPECT_EQ(bloc.errors, 1);
    EXPECT_EQ(bloc.lastError, "disk went away");
    bloc.add(Rename{u"after"_qs});
    EXPECT_EQ(bloc.state().name, u"after"_qs);
}

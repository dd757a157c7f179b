/*
 * Checks a timer service that calls its registered clients in the order they were added and drops
 * one that answers false. A test owns the clock: it advances the time by hand and then calls
 * PumpDue, which ticks only when a period has passed, or calls Tick, which runs the clients
 * without waiting for the time. Clients write their names to a log shared by the test, so one
 * comparison shows who ran, how often and in which order. The cases also cover changes to the
 * client list made while a tick is walking it.
 */
#include "shell/TimerService.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// A hand-driven clock for the service.
struct ManualClock
{
    int64_t now = 1000;
    TimerService::Clock AsClock()
    {
        // Captures this, so the service sees every later change of now; the clock must stay in
        // place and outlive the service that holds the function.
        return [this] { return now; };
    }
};

// Logs its calls and answers what its action says.
class LoggingClient : public TimerClient
{
public:
    LoggingClient(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}

    bool OnTimer() override
    {
        // Logged before the action runs, because the action may destroy this client and its
        // members with it.
        log_.push_back(name_);
        return action ? action() : true;
    }

    // Left empty, the client answers true and stays registered.
    std::function<bool()> action;

private:
    std::string name_;
    std::vector<std::string>& log_;
};
} // namespace

TEST(TimerService, AddingTwiceRegistersOnceAndRemovingAStrangerDoesNothing)
{
    ManualClock clock;
    TimerService service(clock.AsClock());
    std::vector<std::string> log;
    LoggingClient a("a", log), stranger("s", log);
    service.Add(&a);
    service.Add(&a);
    service.Remove(&stranger);
    EXPECT_EQ(service.ClientCount(), 1u);
    service.Tick();
    // A single entry shows that the second Add did not queue another call.
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));
}

TEST(TimerService, ClientAnsweringFalseIsRemovedAndTheNextClientStillRunsInTheSameTick)
{
    ManualClock clock;
    TimerService service(clock.AsClock());
    std::vector<std::string> log;
    LoggingClient a("a", log), b("b", log), c("c", log);
    b.action = [] { return false; };
    service.Add(&a);
    service.Add(&b);
    service.Add(&c);
    service.Tick();
    // The answer comes after the call, so b is still logged here; c must not be skipped when b
    // leaves the list.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(service.IsRegistered(&b));
    log.clear();
    service.Tick();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
}

TEST(TimerService, TimerRunsOnlyWhileThereAreClients)
{
    ManualClock clock;
    TimerService service(clock.AsClock());
    std::vector<std::string> log;
    LoggingClient a("a", log);
    EXPECT_FALSE(service.IsRunning());
    service.Add(&a);
    EXPECT_TRUE(service.IsRunning());
    service.Remove(&a);
    EXPECT_FALSE(service.IsRunning());
    // Twenty periods pass, so a timer still running would certainly be due.
    clock.now += 1000;
    EXPECT_FALSE(service.PumpDue()) << "no tick arrives after the last client left";

    service.Add(&a);
    EXPECT_TRUE(service.IsRunning());
    EXPECT_FALSE(service.PumpDue()) << "a new timer counts its period from the registration";
    clock.now += 50;
    EXPECT_TRUE(service.PumpDue());
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));

    a.action = [] { return false; };
    // This is a full period after the tick at 2050, so a runs, answers false and leaves no
    // clients.
    clock.now += 50;
    service.PumpDue();
    EXPECT_FALSE(service.IsRunning()) << "the last client answering false stops the timer";
}

TEST(TimerService, PumpRunsTicksWhenDueAndNeverABurstToCatchUp)
{
    ManualClock clock;
    TimerService service(clock.AsClock());
    std::vector<std::string> log;
    LoggingClient a("a", log);
    service.Add(&a);

    struct Step
    {
        int64_t advance;
        bool ticks;
    };
    // The advances add up, the last step ending at 555 ms. The 554 ms step tells two schedules
    // apart: one fixed to multiples of 50 would be due at 550, while one counted from the late
    // tick at 505 is due at 555.
    const Step steps[] = {
        {49, false}, // 49 ms: not yet
        {1, true},   // 50 ms: due
        {0, false},  // the same moment again
        {30, false}, // 80 ms
        {25, true},  // 105 ms: due at 100
        {400, true}, // 505 ms: late, one tick only
        {0, false},  // and no catching up
        {49, false}, // 554 ms: the next is due a period after the late tick
        {1, true},   // 555 ms
    };
    size_t expectedTicks = 0;
    for (const Step& step : steps)
    {
        clock.now += step.advance;
        EXPECT_EQ(service.PumpDue(), step.ticks) << "at +" << step.advance;
        expectedTicks += step.ticks ? 1 : 0;
    }
    // PumpDue answers only yes or no, so the log is what would reveal several ticks in one call;
    // four are expected, at 50, 105, 505 and 555 ms.
    EXPECT_EQ(log.size(), expectedTicks);
}

TEST(TimerService, ClientsMayRemoveOrDestroyClientsDuringATick)
{
    struct Case
    {
        // The value duringB returns is b's own answer to the service.
        const char* name;
        // Runs inside b's OnTimer; a, b, c, d are registered in that order.
        std::function<bool(TimerService&, std::unique_ptr<LoggingClient>*)> duringB;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"removes an earlier client",
         [](TimerService& s, auto* c)
         {
             // a has already run in this tick, so its entry stays; the risk is that c is skipped
             // when the list gets shorter.
             s.Remove(c[0].get());
             return true;
         },
         {"a", "b", "c", "d"}},
        {"removes a later client",
         [](TimerService& s, auto* c)
         {
             s.Remove(c[2].get());
             return true;
         },
         {"a", "b", "d"}},
        {"removes itself and answers true",
         [](TimerService& s, auto* c)
         {
             s.Remove(c[1].get());
             return true;
         },
         {"a", "b", "c", "d"}},
        {"destroys itself",
         [](TimerService&, auto* c)
         {
             c[1].reset();
             return false;
         },
         {"a", "b", "c", "d"}},
        {"destroys the next client",
         [](TimerService&, auto* c)
         {
             // No Remove here: the client's destructor unregisters it, and the running tick must
             // not call the dead pointer.
             c[2].reset();
             return true;
         },
         {"a", "b", "d"}},
        {"adds a client",
         [](TimerService& s, auto* c)
         {
             // A client added during a tick is called in that same tick, after the others.
             s.Add(c[4].get());
             return true;
         },
         {"a", "b", "c", "d", "e"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        TimerService service(clock.AsClock());
        std::vector<std::string> log;
        // Declared after the service and the log, so the clients are destroyed first, while both
        // still exist.
        std::unique_ptr<LoggingClient> clients[5];
        const char* names[] = {"a", "b", "c", "d", "e"};
        for (int i = 0; i < 5; ++i)
        {
            clients[i] = std::make_unique<LoggingClient>(names[i], log);
        }
        // The fifth client, e, stays unregistered for the case that adds one.
        for (int i = 0; i < 4; ++i)
        {
            service.Add(clients[i].get());
        }
        clients[1]->action = [&] { return c.duringB(service, clients); };
        service.Tick();
        EXPECT_EQ(log, c.expected);
    }
}

TEST(TimerService, TickRequestedFromInsideATickIsSkipped)
{
    ManualClock clock;
    TimerService service(clock.AsClock());
    std::vector<std::string> log;
    LoggingClient a("a", log), b("b", log);
    a.action = [&]
    {
        service.Tick();
        // Two periods pass, so the refusal below comes from the tick in progress and not from the
        // time.
        clock.now += 100;
        EXPECT_FALSE(service.PumpDue());
        return true;
    };
    service.Add(&a);
    service.Add(&b);
    service.Tick();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

TEST(TimerService, DestroyedClientUnregistersItselfAndOutlivedClientsAreLetGo)
{
    ManualClock clock;
    std::vector<std::string> log;
    // Held by pointer so that it can be destroyed before the survivor, which is declared later.
    auto service = std::make_unique<TimerService>(clock.AsClock());
    LoggingClient survivor("s", log);
    {
        LoggingClient shortLived("x", log);
        service->Add(&shortLived);
        service->Add(&survivor);
    }
    EXPECT_EQ(service->ClientCount(), 1u);
    service->Tick();
    EXPECT_EQ(log, (std::vector<std::string>{"s"}));
    service.reset(); // the survivor's destructor must not reach the gone service
}

TEST(TimerService, ProcessServiceTicksEvery50Milliseconds)
{
    TimerService& service = TimerService::Instance();
    EXPECT_EQ(&service, &TimerService::Instance());
    EXPECT_EQ(service.PeriodMs(), 50);
}

// The waits of the net module: sliced, with the hook between the slices; a hook that calls a wait off
// ends it within a slice, told apart from silence and from a close; the silence limit counts as ever.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "fixtures/scripted_pop3.h"
#include "fixtures/stream_pair_posix.h"
#include "net/address.h"
#include "net/connection.h"
#include "net/socket.h"
#include "net/wait.h"
#include "support/clock.h"

namespace quillbox {
namespace {

// A hook that counts its calls and calls the wait off from a given moment on.
struct CountingHook {
    std::shared_ptr<int> begins = std::make_shared<int>(0);
    std::shared_ptr<int> goesOn = std::make_shared<int>(0);
    std::shared_ptr<std::int64_t> offFrom = std::make_shared<std::int64_t>(std::numeric_limits<std::int64_t>::max());

    WaitHook hook() const {
        return [b = begins, g = goesOn, off = offFrom](WaitPhase phase) {
            ++*(phase == WaitPhase::begins ? b : g);
            return millisNow() >= *off;
        };
    }
};

TEST(WaitInSlices, HookRunsAsTheWaitBeginsAndBetweenSlicesUntilTheDeadline) {
    CountingHook counting;
    int slices = 0;
    const std::int64_t start = millisNow();
    const WaitEnd end = waitInSlices(start + 450, counting.hook(), [&slices](int ms) {
        EXPECT_LE(ms, waitSliceMs);
        ++slices;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return WaitEnd::timedOut;
    });
    EXPECT_EQ(end, WaitEnd::timedOut);
    EXPECT_GE(millisNow() - start, 450);
    EXPECT_EQ(*counting.begins, 1);
    EXPECT_GE(slices, 5); // 450 ms in slices of at most 100
    EXPECT_EQ(*counting.goesOn, slices - 1); // not after the last: the deadline ended it
}

TEST(WaitInSlices, EndsAsTheHookSaysOrTheWaitEnds) {
    struct Case {
        const char* name;
        bool offAtOnce;
        WaitEnd once; // what each slice gives
        WaitEnd expected;
    } cases[] = {
        {"ReadyAtOnce", false, WaitEnd::ready, WaitEnd::ready},
        {"FailedAtOnce", false, WaitEnd::failed, WaitEnd::failed},
        {"CalledOffBeforeTheFirstSlice", true, WaitEnd::ready, WaitEnd::calledOff},
    };
    for (const Case& c : cases) {
        CountingHook counting;
        if (c.offAtOnce) *counting.offFrom = 0;
        int slices = 0;
        const WaitEnd end = waitInSlices(millisNow() + 5000, counting.hook(), [&](int) {
            ++slices;
            return c.once;
        });
        EXPECT_EQ(end, c.expected) << c.name;
        EXPECT_EQ(slices, c.offAtOnce ? 0 : 1) << c.name;
    }
}

TEST(WaitInSlices, CalledOffWithinASliceOfTheHooksWord) {
    CountingHook counting;
    const std::int64_t start = millisNow();
    *counting.offFrom = start + 300;
    const WaitEnd end = waitInSlices(start + 10000, counting.hook(), [](int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return WaitEnd::timedOut;
    });
    EXPECT_EQ(end, WaitEnd::calledOff);
    const std::int64_t took = millisNow() - start;
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 2000);
}

TEST(RunWatched, WorkThatEndsIsWaitedFor) {
    auto value = std::make_shared<int>(0);
    EXPECT_TRUE(runWatched([value] { *value = 42; }, [](WaitPhase) { return false; }));
    EXPECT_EQ(*value, 42);
}

// A call that blocks (the resolver's) is left behind when the wait is called off, and ends on its own.
TEST(RunWatched, CalledOffLeavesBlockingWorkBehind) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    CountingHook counting;
    const std::int64_t start = millisNow();
    *counting.offFrom = start + 200;
    EXPECT_FALSE(runWatched(
        [release, finished] {
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            *finished = true;
        },
        counting.hook()));
    EXPECT_LT(millisNow() - start, 2000);
    EXPECT_FALSE(*finished);
    *release = true;
    for (int i = 0; i < 2000 && !*finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(*finished);
}

TEST(RunWatched, LookUpOfADottedAddressNeedsNoThread) {
    ServerAddress address;
    EXPECT_EQ(resolveHost(ShortText("127.0.0.1"), address, [](WaitPhase) { return true; }), LookUp::found);
    ASSERT_EQ(address.addresses.size(), 1u);
    EXPECT_EQ(address.addresses[0], *parseHost("127.0.0.1").literal);
}

// A connection whose server is silent, trickles, or closes: a called-off read or send is told apart from
// silence and from a close, and ends the connection.
TEST(ConnectionWaits, CalledOffReadIsNeitherSilenceNorClose) {
    struct Case {
        const char* name;
        std::string sent; // by the server before it goes quiet
        int trickleMs;    // > 0: then one byte every trickleMs, for ever (until the test ends it)
    } cases[] = {
        {"SilentFromTheStart", "", 0},
        {"SilentMidLine", "+OK hal", 0},
        {"TrickledTwoBytesASecond", "", 500},
    };
    for (const Case& c : cases) {
        test::StreamPair pair;
        ASSERT_TRUE(pair.stream);
        CountingHook counting;
        const std::int64_t start = millisNow();
        *counting.offFrom = start + 600;
        Connection connection(std::move(pair.stream), 20000);
        connection.onWait(counting.hook());
        pair.write(c.sent);
        std::atomic<bool> stop{false};
        std::thread trickler([&] {
            while (c.trickleMs > 0 && !stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.trickleMs));
                if (!stop) ::send(pair.peer, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        });
        std::string line;
        EXPECT_EQ(connection.readLine(line, 512), LineRead::calledOff) << c.name;
        stop = true;
        trickler.join();
        const std::int64_t took = millisNow() - start;
        EXPECT_GE(took, 600) << c.name;
        EXPECT_LT(took, 2000) << c.name;
        EXPECT_TRUE(connection.ended() && connection.calledOff()) << c.name;
        EXPECT_GE(*counting.begins, 1) << c.name;
        // Once called off, it stays so: no wait, no send.
        EXPECT_EQ(connection.readLine(line, 512), LineRead::calledOff) << c.name;
        EXPECT_FALSE(connection.send("QUIT\r\n")) << c.name;
    }
}

TEST(ConnectionWaits, SilenceStillCountsWithAHookThatNeverCallsOff) {
    test::StreamPair pair;
    ASSERT_TRUE(pair.stream);
    CountingHook counting;
    Connection connection(std::move(pair.stream), 500);
    connection.onWait(counting.hook());
    const std::int64_t start = millisNow();
    std::string line;
    EXPECT_EQ(connection.readLine(line, 512), LineRead::silent);
    const std::int64_t took = millisNow() - start;
    EXPECT_GE(took, 500);
    EXPECT_LT(took, 2000);
    EXPECT_FALSE(connection.calledOff());
    EXPECT_GE(*counting.goesOn, 3); // the hook ran all along the silence
}

// A connect that the server never answers is called off like any other wait.
TEST(ConnectionWaits, ConnectCalledOff) {
    test::UnansweredAddress unanswered;
    ASSERT_TRUE(unanswered.ok());
    ServerAddress address;
    address.port = portToNetwork(static_cast<std::uint16_t>(unanswered.port()));
    address.addresses.push_back(*parseHost(unanswered.host()).literal);
    CountingHook counting;
    const std::int64_t start = millisNow();
    *counting.offFrom = start + 300;
    std::unique_ptr<ByteStream> stream;
    EXPECT_EQ(connectStream(address, start + 20000, stream, counting.hook()), ConnectOutcome::calledOff);
    EXPECT_FALSE(stream);
    EXPECT_LT(millisNow() - start, 2000);
}

} // namespace
} // namespace quillbox

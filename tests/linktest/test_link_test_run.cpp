/*
 * Tests of LinkTestRun: how it counts each frame's verdict from a fake far end, how a run ends
 * (count, duration, device lost, stop), and how it keeps time and estimates time left. They also
 * cover what FramePayload generates, which configurations configProblem rejects, and the
 * RoundTripSamples percentiles. A run is driven by calling step until it returns false, with the
 * test moving a ManualClock by nextDelay as a timer would. The fake far end answers every frame,
 * and its fault hook rewrites a frame's result by number, so each case produces exactly the
 * verdicts it then counts.
 */
#include "linktest/link_test_run.h"
#include "linktest_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

using namespace std::chrono_literals;
using porvik::FrameResult;
using porvik::LinkTestConfig;
using porvik::LinkTestRun;
using porvik::PayloadKind;
using porvik::RoundTripSamples;
using porvik::RunLimit;
using porvik::StopReason;
using porvik::test::FakeFarEnd;
using porvik::test::ManualClock;

namespace {

// Builds a counted run of the counting pattern, 16 bytes a frame by default, so 1000 frames send
// 16 000 bytes.
LinkTestConfig counted(uint64_t count, std::size_t length = 16)
{
    LinkTestConfig c;
    c.payload = PayloadKind::Counting;
    c.length = length;
    c.limit = RunLimit::Count;
    c.count = count;
    return c;
}

// Steps until the run ends, as the window's timer would; the interval passes on the clock.
void runToEnd(LinkTestRun &run, ManualClock &clock)
{
    // A run that ends on a step never reaches nextDelay, so no wait is added after the last frame.
    while (run.step())
        clock.t += run.nextDelay();
}

// ---------------------------------------------------------------- far ends, 1,000 frames

struct FarEndCase
{
    const char *name;
    // Called with each frame's 1-based number; null leaves every echo as it was sent.
    std::function<void(uint64_t frame, FrameResult &r)> fault;
    bool echoCheck;
    // Expected figures after 1000 frames of 16 bytes, one per verdict and per byte and bit
    // counter.
    uint64_t echoOk, realigned, mismatches, timedOut, notVerified, shortWrites;
    uint64_t bytesSent, bytesInError, bitsInError;
    uint64_t firstFailure; // 0: none fails
};

// Prints only the case name, which also names the instantiated test.
void PrintTo(const FarEndCase &c, std::ostream *os)
{
    *os << c.name;
}

class FarEnd : public testing::TestWithParam<FarEndCase>
{
};

TEST_P(FarEnd, ThousandFramesAreCountedByVerdict)
{
    const FarEndCase &c = GetParam();
    ManualClock clock;
    FakeFarEnd farEnd(&clock);
    farEnd.fault = c.fault;
    farEnd.echoCheck = c.echoCheck;
    LinkTestRun run(counted(1000), farEnd, clock);
    runToEnd(run, clock);

    const auto f = run.figures();
    EXPECT_EQ(run.stopReason(), StopReason::CountReached);
    EXPECT_EQ(f.framesSent, 1000u);
    EXPECT_EQ(f.echoOk, c.echoOk);
    EXPECT_EQ(f.realigned, c.realigned);
    EXPECT_EQ(f.mismatches, c.mismatches);
    EXPECT_EQ(f.timedOut, c.timedOut);
    EXPECT_EQ(f.notVerified, c.notVerified);
    EXPECT_EQ(f.shortWrites, c.shortWrites);
    EXPECT_EQ(f.bytesSent, c.bytesSent);
    EXPECT_EQ(f.bytesInError, c.bytesInError);
    EXPECT_EQ(f.bitsInError, c.bitsInError);

    // Re-aligned and unverified frames are not failures, so failing holds mismatches and timeouts.
    // For EchoCutShortEvery25th, for example, 1000 − 960 = 40, all timeouts.
    const uint64_t failing = 1000 - c.echoOk - c.realigned - c.notVerified;
    EXPECT_EQ(f.failing, failing);
    EXPECT_DOUBLE_EQ(f.frameErrorRate, double(failing) / 1000.0);
    const auto &kept = run.failedFrames();
    // Only the first 100 failing frames are kept, so Silent keeps 100 of its 1000.
    ASSERT_EQ(kept.size(), std::min<uint64_t>(failing, 100));
    if (c.firstFailure) {
        EXPECT_EQ(kept.front().number, c.firstFailure);
        // sentFrames is indexed from 0 while frame numbers start at 1.
        EXPECT_EQ(kept.front().result.sent, farEnd.sentFrames[c.firstFailure - 1]);
    }

    // Every frame whose echo came whole is timed; the fake's times are 1000..1099 us, ten
    // of each, so the ranks fall on known values.
    const uint64_t timed = c.echoCheck ? 1000 - c.timedOut : 0;
    // Mismatched echoes came back whole and are timed; only timed-out frames are not, and with the
    // check off none are. With 1000 frames each value from 1000 to 1099 µs occurs ten times, so
    // the median is the 500th value, 1049 µs, and the 99th percentile the 990th, 1098 µs.
    EXPECT_EQ(f.roundTrip.count, timed);
    if (timed == 1000) {
        EXPECT_EQ(f.roundTrip.min, 1000us);
        EXPECT_EQ(f.roundTrip.median, 1049us);
        EXPECT_EQ(f.roundTrip.p99, 1098us);
        EXPECT_EQ(f.roundTrip.max, 1099us);
    }
}

// Byte n % 16 of frame n gets 0x24, which has two set bits. The 20 hit frames add one byte and two
// bits each, 20 bytes and 40 bits, and frame 50 is the first.
void corruptEvery50th(uint64_t n, FrameResult &r)
{
    if (n % 50 == 0)
        r.echo[n % 16] ^= 0x24; // two bits of one byte
}

// Every echo is emptied and its round trip set to the time-out, so every frame times out and frame
// 1 is the first failure.
void silent(uint64_t, FrameResult &r)
{
    r.echo.clear();
    r.roundTrip = 520ms; // the read's time-out for 16 bytes
}

// A frame whose echo matched after its stray bytes were dropped counts as re-aligned, not as a
// failure: 100 of 1000.
void strayEvery10th(uint64_t n, FrameResult &r)
{
    if (n % 10 == 0)
        r.strayBytes = 2; // re-alignment dropped them and the echo then matched
}

// Here the echo still differs by one bit in its last byte after re-alignment, so the frame counts
// as a mismatch rather than re-aligned: 10 frames, 10 bytes, 10 bits.
void strayThenWrongEvery100th(uint64_t n, FrameResult &r)
{
    if (n % 100 == 0) {
        r.strayBytes = 1;
        r.echo[15] ^= 0x01;
    }
}

// An echo of 10 of the 16 bytes counts as timed out, not as a mismatch, and is not timed: 40
// frames.
void cutShortEvery25th(uint64_t n, FrameResult &r)
{
    if (n % 25 == 0)
        r.echo.resize(10);
}

// Writing 8 of 16 bytes makes the frame a short write and also a timeout. Bytes sent count only
// what was written: 16 000 − 10 × 8 = 15 920.
void shortWriteEvery100th(uint64_t n, FrameResult &r)
{
    if (n % 100 == 0) {
        r.written = 8;
        r.echo.resize(8);
    }
}

// EchoCheckOff leaves all 1000 frames unverified, with nothing failing and nothing timed.
INSTANTIATE_TEST_SUITE_P(
    LinkTest, FarEnd,
    testing::Values(FarEndCase { "AllEchoed", nullptr, true, 1000, 0, 0, 0, 0, 0, 16000, 0, 0, 0 },
                    FarEndCase { "OneByteCorruptEvery50th", corruptEvery50th, true, 980, 0, 20, 0,
                                 0, 0, 16000, 20, 40, 50 },
                    FarEndCase { "Silent", silent, true, 0, 0, 0, 1000, 0, 0, 16000, 0, 0, 1 },
                    FarEndCase { "StrayLeadingBytesEvery10th", strayEvery10th, true, 900, 100, 0, 0,
                                 0, 0, 16000, 0, 0, 0 },
                    FarEndCase { "StrayBytesThenWrongEchoEvery100th", strayThenWrongEvery100th,
                                 true, 990, 0, 10, 0, 0, 0, 16000, 10, 10, 100 },
                    FarEndCase { "EchoCutShortEvery25th", cutShortEvery25th, true, 960, 0, 0, 40, 0,
                                 0, 16000, 0, 0, 25 },
                    FarEndCase { "ShortWriteEvery100th", shortWriteEvery100th, true, 990, 0, 0, 10,
                                 0, 10, 15920, 0, 0, 100 },
                    FarEndCase { "EchoCheckOff", nullptr, false, 0, 0, 0, 0, 1000, 0, 16000, 0, 0,
                                 0 }),
    [](const auto &test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- how a run ends

TEST(LinkTestRun, CountedRunEndsAtItsCountAndSendsNoMore)
{
    ManualClock clock;
    FakeFarEnd farEnd(&clock);
    LinkTestRun run(counted(5), farEnd, clock);
    EXPECT_FALSE(run.timeLeft().has_value()); // nothing to estimate from yet
    // Steps 1 to 4 return true while frames remain. The fifth sends the last frame and returns
    // false, and any further step sends nothing.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(run.step());
    EXPECT_FALSE(run.step());
    EXPECT_FALSE(run.step());
    EXPECT_EQ(farEnd.frames, 5u);
    EXPECT_EQ(run.stopReason(), StopReason::CountReached);
    EXPECT_DOUBLE_EQ(run.progress(), 1.0);
    EXPECT_EQ(run.timeLeft(), 0ns);

    // The elapsed time stops with the run, and throughput is taken over it.
    const auto elapsed = run.elapsed();
    clock.t += 10s;
    EXPECT_EQ(run.elapsed(), elapsed);
    // No nextDelay is added, so the clock moves only by the frames' own 1000 + n % 100 µs, 5015 µs
    // in all. Throughput is 5 × 16 = 80 bytes over that time.
    EXPECT_EQ(elapsed, 1001us + 1002us + 1003us + 1004us + 1005us);
    EXPECT_DOUBLE_EQ(run.figures().bytesPerSecond, 80.0 / 0.005015);
}

TEST(LinkTestRun, DeviceLostMidRunStopsTheRunAndSaysWhy)
{
    ManualClock clock;
    FakeFarEnd farEnd(&clock);
    // Frame 37 loses the device after writing 3 bytes, with no echo. The run stops with that frame
    // as its only failure and progress at 37 / 1000, and later steps send nothing.
    farEnd.fault = [](uint64_t n, FrameResult &r) {
        if (n == 37) {
            r.deviceLost = true;
            r.written = 3;
            r.echo.clear();
        }
    };
    LinkTestRun run(counted(1000), farEnd, clock);
    runToEnd(run, clock);
    EXPECT_EQ(run.stopReason(), StopReason::DeviceLost);
    EXPECT_STREQ(porvik::stopReasonText(run.stopReason()), "device lost");
    EXPECT_EQ(farEnd.frames, 37u);
    EXPECT_FALSE(run.step());
    EXPECT_EQ(farEnd.frames, 37u);
    EXPECT_DOUBLE_EQ(run.progress(), 0.037);
    ASSERT_EQ(run.failedFrames().size(), 1u);
    EXPECT_TRUE(run.failedFrames()[0].result.deviceLost);
}

TEST(LinkTestRun, StopEndsTheRunButDoesNotOverwriteAnEarlierEnd)
{
    ManualClock clock;
    FakeFarEnd farEnd(&clock);
    LinkTestRun run(counted(1000), farEnd, clock);
    for (int i = 0; i < 10; ++i)
        run.step();
    // Stop between steps: 10 frames have gone, and the next step returns false without sending.
    run.stop();
    EXPECT_EQ(run.stopReason(), StopReason::StoppedByUser);
    EXPECT_FALSE(run.step());
    EXPECT_EQ(farEnd.frames, 10u);

    // Stop while a frame is out: the frame counts, the reason stays the user's.
    LinkTestRun inside(counted(1000), farEnd, clock);
    // Calling stop from inside the far end while the frame is out makes that step return false,
    // yet the frame still counts as sent.
    farEnd.onFrame = [&](uint64_t) {
        inside.stop();
    };
    EXPECT_FALSE(inside.step());
    EXPECT_EQ(inside.stopReason(), StopReason::StoppedByUser);
    EXPECT_EQ(inside.figures().framesSent, 1u);
    farEnd.onFrame = nullptr;

    LinkTestRun done(counted(2), farEnd, clock);
    runToEnd(done, clock);
    // Stopping a run that already ended by count keeps CountReached.
    done.stop();
    EXPECT_EQ(done.stopReason(), StopReason::CountReached);
}

// Stop ends the waits of the frame that is out (its result comes back cancelled). What went on
// the line counts as sent; an echo not judged is neither a failure nor in the frame error
// rate, and an answer still awaited is not missed.
struct StopCutCase
{
    const char *name;
    bool request;
    // Rewrites frame 3's result, already marked cancelled, to show how far that frame got.
    std::function<void(FrameResult &third)> cut;
    // Expected figures. The frame error rate divides failing by sent minus stoppedBeforeEcho, so
    // an unjudged frame neither raises nor dilutes it.
    uint64_t sent, stoppedBeforeEcho, echoOk, noAnswer, failing, bytesSent;
};

void PrintTo(const StopCutCase &c, std::ostream *os)
{
    *os << c.name;
}

class StopCut : public testing::TestWithParam<StopCutCase>
{
};

TEST_P(StopCut, TheFrameOnTheLineCountsAsSentAndUnjudged)
{
    const StopCutCase &c = GetParam();
    ManualClock clock;
    FakeFarEnd farEnd(&clock);
    // Frame 3 returns cancelled and the run then ends as stopped by the user without a stop call,
    // so exactly 3 frames go out. Frame 1's flipped low bit makes it the one mismatch in every
    // case.
    farEnd.fault = [&](uint64_t n, FrameResult &r) {
        if (n == 1)
            r.echo[0] = char(r.echo[0] ^ 1); // a mismatch, judged before the Stop
        if (n == 3) {
            r.cancelled = true;
            c.cut(r);
        }
    };
    LinkTestConfig config = counted(10);
    config.requestResponse = c.request;
    LinkTestRun run(config, farEnd, clock);
    runToEnd(run, clock);

    const porvik::LinkTestFigures f = run.figures();
    EXPECT_EQ(run.stopReason(), StopReason::StoppedByUser);
    EXPECT_EQ(farEnd.frames, 3u);
    EXPECT_EQ(f.framesSent, c.sent);
    EXPECT_EQ(f.stoppedBeforeEcho, c.stoppedBeforeEcho);
    EXPECT_EQ(f.echoOk, c.echoOk);
    EXPECT_EQ(f.mismatches, 1u);
    EXPECT_EQ(f.timedOut, 0u);
    EXPECT_EQ(f.noAnswer, c.noAnswer);
    EXPECT_EQ(f.failing, c.failing);
    // In DuringTheEchoWait, for example, 1 failing over 3 − 1 = 2 judged frames gives 50 %.
    EXPECT_DOUBLE_EQ(f.frameErrorRate, double(c.failing) / double(c.sent - c.stoppedBeforeEcho));
    EXPECT_EQ(f.bytesSent, c.bytesSent);
    // Frame 1's mismatched echo came back whole, so it is timed alongside the good ones.
    EXPECT_EQ(f.roundTrip.count, c.echoOk + 1);
    EXPECT_EQ(run.failedFrames().size(), c.failing);
}

// In DuringTheAnswerWait frame 3's echo is good, so echoOk is 2 and nothing is stopped before its
// echo. Its awaited answer is not counted as missing, leaving noAnswer at 2 and failing at 2.
INSTANTIATE_TEST_SUITE_P(
    LinkTestRun, StopCut,
    testing::Values(
        // The frame went out whole; its echo had come back in part.
        StopCutCase { "DuringTheEchoWait", false,
                      [](FrameResult &r) {
                          r.echoExpected = false;
                          // Only 5 echo bytes arrived, but all 16 went out, so 3 × 16 = 48 bytes
                          // are sent.
                          r.echo = r.sent.substr(0, 5);
                      },
                      3, 1, 1, 0, 1, 48 },
        // Stopped in the middle of the write: six bytes went.
        StopCutCase { "DuringTheWrite", false,
                      [](FrameResult &r) {
                          // Six bytes written: 2 × 16 + 6 = 38 bytes sent.
                          r.written = 6;
                          r.echoExpected = false;
                          r.echo.clear();
                      },
                      3, 1, 1, 0, 1, 38 },
        // Nothing reached the line: the frame was never sent.
        StopCutCase { "BeforeAByteWent", false,
                      [](FrameResult &r) {
                          // With nothing written the frame leaves the sent count: 2 frames and 32
                          // bytes, and nothing unjudged.
                          r.written = 0;
                          r.echoExpected = false;
                          r.echo.clear();
                      },
                      2, 0, 1, 0, 1, 32 },
        // A request whose echo was judged good; Stop came while its answer was awaited. The
        // requests before it were not answered (the fake far end answers none).
        StopCutCase { "DuringTheAnswerWait", true, [](FrameResult &) {}, 3, 0, 2, 2, 2, 48 }),
    [](const auto &test) { return std::string(test.param.name); });

TEST(LinkTestRun, TimedRunWaitsNoLongerThanItsDurationAndSendsNothingOnceItIsUp)
{
    ManualClock clock;
    FakeFarEnd farEnd(&clock);
    // Each frame takes 100 ms on the clock.
    farEnd.fault = [](uint64_t, FrameResult &r) {
        r.roundTrip = 100ms;
    };
    LinkTestConfig config = counted(0);
    config.limit = RunLimit::Duration;
    config.duration = 1000ms;
    config.interval = 300ms;
    LinkTestRun run(config, farEnd, clock);

    // 0..100 frame, 300 wait, 400..500 frame, 300 wait, 800..900 frame, then only the 100 ms
    // that are left; at 1000 the duration is up before a fourth frame goes out.
    std::vector<std::chrono::milliseconds> delays;
    while (run.step()) {
        delays.push_back(run.nextDelay());
        // After each frame, time left is the duration minus elapsed: 900, 500 and 100 ms. The
        // third wait is cut to the 100 ms left.
        EXPECT_EQ(run.timeLeft(), config.duration - run.elapsed());
        clock.t += delays.back();
    }
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds> { 300ms, 300ms, 100ms }));
    EXPECT_EQ(farEnd.frames, 3u);
    EXPECT_EQ(run.stopReason(), StopReason::DurationReached);
    EXPECT_EQ(run.elapsed(), 1000ms);
    EXPECT_DOUBLE_EQ(run.progress(), 1.0);
}

TEST(LinkTestRun, TimeLeftIsFramesToGoTimesMeanFrameTimePlusInterval)
{
    ManualClock clock;
    FakeFarEnd farEnd(&clock);
    farEnd.fault = [](uint64_t n, FrameResult &r) {
        // Odd frames take 8 ms and even ones 12 ms, a mean of 10 ms. With the 5 ms interval each
        // remaining frame costs 15 ms, and 900 remain after 100 of 1000: 13 500 ms.
        r.roundTrip = n % 2 ? 8ms : 12ms;
    };
    LinkTestConfig config = counted(1000);
    config.interval = 5ms;
    LinkTestRun run(config, farEnd, clock);
    for (int i = 0; i < 100; ++i) {
        run.step();
        clock.t += run.nextDelay(); // the wait between frames is not frame time
    }
    EXPECT_DOUBLE_EQ(run.progress(), 0.1);
    EXPECT_EQ(run.timeLeft(), 900 * (10ms + 5ms));
}

// A dialog opened while frame 5 was out held its result back for 10 s after the frame ended.
// The run's time, its rates, its duration limit and its time left leave that out.
TEST(LinkTestRun, TimeAFrameWasHeldAfterItsEndIsLeftOutOfTheRunsTime)
{
    ManualClock clock;
    FakeFarEnd farEnd(&clock);
    // Frame 5's onFrame jumps the clock 10 s, and its result reports the same 10 s held after it.
    // The run subtracts that span and reports it through held().
    farEnd.fault = [](uint64_t n, FrameResult &r) {
        if (n == 5)
            r.heldAfter = 10s;
    };
    farEnd.onFrame = [&](uint64_t n) {
        if (n == 5)
            clock.t += 10s;
    };
    LinkTestConfig config = counted(0);
    config.limit = RunLimit::Duration;
    config.duration = 100ms;
    LinkTestRun run(config, farEnd, clock);
    std::chrono::nanoseconds frameTimes {};
    // No delay is added between frames, and the loop ends at the frame that crosses 100 ms. Time
    // left never exceeds 100 ms, even right after the held frame.
    while (run.step())
        EXPECT_LE(run.timeLeft(), 100ms);
    // The expected elapsed time is the fake's own frame times, 1000 + n % 100 µs each, summed over
    // the frames sent.
    for (uint64_t n = 1; n <= farEnd.frames; ++n)
        frameTimes += std::chrono::microseconds(1000 + n % 100);

    EXPECT_EQ(run.stopReason(), StopReason::DurationReached);
    EXPECT_EQ(run.held(), 10s);
    EXPECT_EQ(run.elapsed(), frameTimes);
    EXPECT_GE(run.elapsed(), 100ms);
    // A frame takes at most 1099 µs, so the crossing frame ends before 100 ms + 1100 µs.
    EXPECT_LT(run.elapsed(), 100ms + 1100us); // the frame that crossed the limit
    const porvik::LinkTestFigures f = run.figures();
    EXPECT_EQ(f.held, 10s);
    EXPECT_EQ(f.elapsed, frameTimes);
    // Rates are taken over the time without the held span.
    EXPECT_DOUBLE_EQ(f.framesPerSecond,
                     double(f.framesSent) / std::chrono::duration<double>(frameTimes).count());

    // A counted run: what is left is reckoned from the frames' own time.
    ManualClock countedClock;
    FakeFarEnd counting(&countedClock);
    counting.fault = [](uint64_t, FrameResult &r) {
        r.roundTrip = 1ms;
        r.heldAfter = 5s;
    };
    counting.onFrame = [&](uint64_t) {
        countedClock.t += 5s;
    };
    LinkTestRun countedRun(counted(1001), counting, countedClock);
    ASSERT_TRUE(countedRun.step());
    // After the first of 1001 frames, 1000 remain, each estimated at its measured 1 ms and not at
    // the 5 s held after it.
    EXPECT_EQ(countedRun.timeLeft(), 1000 * 1ms);
    EXPECT_EQ(countedRun.elapsed(), 1ms);
}

// The largest run a count may ask for, at the longest interval, with slow frames: what is
// left is still counted right, as nanoseconds could not hold it.
TEST(LinkTestRun, TimeLeftOfTheLargestRunIsCountedRight)
{
    ManualClock clock;
    FakeFarEnd farEnd(&clock);
    farEnd.fault = [](uint64_t, FrameResult &r) {
        r.roundTrip = 85s;
    };
    // kMaxFrameCount is the largest count configProblem accepts, here paired with an hour's
    // interval.
    LinkTestConfig config = counted(porvik::kMaxFrameCount);
    config.interval = 3'600'000ms;
    LinkTestRun run(config, farEnd, clock);
    ASSERT_TRUE(run.step());
    const auto left = run.timeLeft();
    ASSERT_TRUE(left.has_value());
    const auto perFrame = std::chrono::milliseconds(85s + 1h);
    // 85 s + 1 h is 3 685 000 ms per frame, times 999 999 999 frames to go, about 3.7e15 ms. As
    // nanoseconds that is about 3.7e21, far past int64's 9.2e18. The raw count is compared with
    // this millisecond count.
    EXPECT_EQ(left->count(), perFrame.count() * int64_t(porvik::kMaxFrameCount - 1));
}

// ---------------------------------------------------------------- what is sent

TEST(FramePayload, CountingPatternRunsOnAcrossFramesAndWraps)
{
    porvik::FramePayload payload(PayloadKind::Counting, {}, 100, 0);
    std::string all;
    for (int i = 0; i < 3; ++i) {
        const std::string frame = payload.next();
        ASSERT_EQ(frame.size(), 100u);
        all += frame;
    }
    // Byte i of the joined frames is i % 256: the second frame starts at 100 and the third wraps
    // to 0 at byte 256, so the count carries over between frames.
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(uint8_t(all[i]), i % 256) << "byte " << i;
}

TEST(FramePayload, RandomBytesComeFromTheSeedAlone)
{
    // Two payloads seeded 12345 give the same frames and one seeded 12346 gives others, so the
    // output depends on the seed.
    porvik::FramePayload a(PayloadKind::Random, {}, 255, 12345);
    porvik::FramePayload b(PayloadKind::Random, {}, 255, 12345);
    porvik::FramePayload other(PayloadKind::Random, {}, 255, 12346);
    const std::string first = a.next();
    EXPECT_EQ(first.size(), 255u);
    EXPECT_EQ(first, b.next());
    EXPECT_NE(first, other.next());
    EXPECT_NE(a.next(), first); // frames differ from each other
    // All byte values turn up over enough frames.
    std::vector<bool> seen(256);
    // 40 more frames of 255 bytes, 10 200 bytes, must show each of the 256 byte values.
    for (int i = 0; i < 40; ++i)
        for (char c : a.next())
            seen[uint8_t(c)] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
}

TEST(FramePayload, FixedLineRepeatsAndIsCutTo255Bytes)
{
    // A 300-byte text line comes out as 255 bytes in every frame, whatever the length argument of
    // 16.
    porvik::FramePayload text(PayloadKind::TextLine, std::string(300, 'x') + "\0", 16, 0);
    EXPECT_EQ(text.next(), std::string(255, 'x'));
    EXPECT_EQ(text.next(), std::string(255, 'x'));
    // Hex line bytes pass through unchanged, zero bytes included, and length() gives the line's
    // own size, 3, not the 16 asked for.
    const std::string zeros("\x00\xFF\x00", 3);
    porvik::FramePayload hex(PayloadKind::HexLine, zeros, 16, 0);
    EXPECT_EQ(hex.next(), zeros);
    EXPECT_EQ(hex.length(), 3u);
}

struct ConfigCase
{
    const char *name;
    std::function<void(LinkTestConfig &)> change;
    const char *problem; // "" when the run can start
};

void PrintTo(const ConfigCase &c, std::ostream *os)
{
    *os << c.name;
}

class Config : public testing::TestWithParam<ConfigCase>
{
};

TEST_P(Config, ProblemsAreNamedBeforeTheRunStarts)
{
    // Each case starts from a valid counted run of 10 frames of 16 bytes, changes one thing and
    // expects the exact message.
    LinkTestConfig config = counted(10);
    GetParam().change(config);
    EXPECT_EQ(porvik::configProblem(config), GetParam().problem);
}

// Counting and random payloads need a length of 1 to 255, while a fixed text line passes even with
// length 0. The count must lie between 1 and kMaxFrameCount, a duration limit needs a non-zero
// duration, and the interval must not be negative.
INSTANTIATE_TEST_SUITE_P(
    LinkTest, Config,
    testing::Values(ConfigCase { "CountingPattern", [](LinkTestConfig &) {}, "" },
                    ConfigCase { "Length255", [](LinkTestConfig &c) { c.length = 255; }, "" },
                    ConfigCase { "Length0", [](LinkTestConfig &c) { c.length = 0; },
                                 "The frame length must be 1 to 255 bytes." },
                    ConfigCase { "RandomLength256",
                                 [](LinkTestConfig &c) {
                                     c.payload = PayloadKind::Random;
                                     c.length = 256;
                                 },
                                 "The frame length must be 1 to 255 bytes." },
                    ConfigCase { "EmptyTextLine",
                                 [](LinkTestConfig &c) { c.payload = PayloadKind::TextLine; },
                                 "The text line is empty." },
                    ConfigCase { "EmptyHexLine",
                                 [](LinkTestConfig &c) { c.payload = PayloadKind::HexLine; },
                                 "The hex line holds no bytes." },
                    ConfigCase { "TextLineWithLengthUnused",
                                 [](LinkTestConfig &c) {
                                     c.payload = PayloadKind::TextLine;
                                     c.fixedBytes = "Kissa";
                                     c.length = 0;
                                 },
                                 "" },
                    ConfigCase { "CountZero", [](LinkTestConfig &c) { c.count = 0; },
                                 "The run needs at least one frame." },
                    ConfigCase { "CountAtTheLimit",
                                 [](LinkTestConfig &c) { c.count = porvik::kMaxFrameCount; }, "" },
                    ConfigCase { "CountPastTheLimit",
                                 [](LinkTestConfig &c) { c.count = porvik::kMaxFrameCount + 1; },
                                 "A run takes at most 1000000000 frames." },
                    ConfigCase { "DurationZero",
                                 [](LinkTestConfig &c) {
                                     c.limit = RunLimit::Duration;
                                     c.duration = 0ms;
                                 },
                                 "The run needs a duration." },
                    ConfigCase { "NegativeInterval", [](LinkTestConfig &c) { c.interval = -1ms; },
                                 "The interval cannot be negative." }),
    [](const auto &test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- round-trip percentiles

// Nearest rank in sorted values: what the samples must agree with.
std::chrono::microseconds nearestRank(const std::vector<uint32_t> &sorted, double p)
{
    // rank = ceil(p × n / 100), at least 1. With 1000 values p 99 gives rank 990, p 0 gives rank 1
    // (the smallest) and p 100 gives n (the largest).
    auto rank = std::size_t(std::ceil(p * double(sorted.size()) / 100.0));
    return std::chrono::microseconds(sorted[std::max<std::size_t>(rank, 1) - 1]);
}

TEST(RoundTripSamples, PercentilesOfAKnownSet)
{
    std::vector<int> values(1000);
    std::iota(values.begin(), values.end(), 1);
    std::shuffle(values.begin(), values.end(), std::mt19937(7));
    RoundTripSamples samples;
    // With no samples, a percentile reads 0.
    EXPECT_EQ(samples.percentile(50), 0us);
    for (int v : values)
        samples.add(std::chrono::microseconds(v));
    EXPECT_EQ(samples.count(), 1000u);
    EXPECT_EQ(samples.min(), 1us);
    // With 1 to 1000 shuffled in, p 50 hits rank 500 and p 99.9 hits rank 999, whatever the order
    // they were added in.
    EXPECT_EQ(samples.percentile(50), 500us);
    EXPECT_EQ(samples.percentile(99), 990us);
    EXPECT_EQ(samples.percentile(99.9), 999us);
    EXPECT_EQ(samples.max(), 1000us);

    // Kept to the nanosecond: the loopback device answers in less than a microsecond, and
    // that is not zero. An odd count has a true middle; a clock that went back counts as zero.
    RoundTripSamples few;
    // Sorted these are 180, 1500 and 5499 ns. p 50 gives rank ceil(1.5) = 2, which is 1500 ns, and
    // p 99 gives rank ceil(2.97) = 3.
    for (auto ns : { 5'499ns, 180ns, 1'500ns })
        few.add(ns);
    EXPECT_EQ(few.min(), 180ns);
    EXPECT_EQ(few.percentile(50), 1'500ns);
    EXPECT_EQ(few.percentile(99), 5'499ns);
    // A negative duration is counted as zero, so the minimum becomes 0.
    few.add(-3ns);
    EXPECT_EQ(few.min(), 0ns);
}

TEST(RoundTripSamples, ReadingBetweenAddsGivesWhatOneSortGives)
{
    // Fixed seeds make the sample sequence the same on every run.
    std::mt19937 random(11);
    std::uniform_int_distribution<uint32_t> value(0, 5000); // many repeats
    std::uniform_int_distribution<int> burst(1, 700);
    RoundTripSamples samples;
    std::vector<uint32_t> all;
    // Bursts of 1 to 700 adds between reads, up to about 20 000 samples, check that percentiles
    // read mid-stream always match a fresh full sort. Values from 0 to 5000 repeat often, so ties
    // are exercised.
    while (all.size() < 20000) {
        for (int i = burst(random); i > 0; --i) {
            all.push_back(value(random));
            samples.add(std::chrono::microseconds(all.back()));
        }
        std::vector<uint32_t> sorted = all;
        std::sort(sorted.begin(), sorted.end());
        for (double p : { 0.0, 1.0, 50.0, 99.0, 100.0 })
            ASSERT_EQ(samples.percentile(p), nearestRank(sorted, p)) << p << " of " << all.size();
    }
}

} // namespace

// The camera lock against the watchdog, made deterministic with slow camera
// answers: a move that waits out the whole countdown behind the lock, an
// auto-stop still in flight when a move arrives, and an auto-stop that waits
// for the lock while the shutdown begins. Each case has its own
// camera address so they run in parallel.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "service_harness.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testsupport::CallResult;
using testsupport::CameraAnswer;
using testsupport::IsMove;
using testsupport::ServiceHarness;

constexpr int kPosi = 2;

simulator::Reply SlowAnswer(milliseconds delay) {
  simulator::Reply reply = CameraAnswer(simulator::FakeCamera::ok_body());
  reply.delay = delay;
  return reply;
}

TEST(CameraLockTest, MoveThatWaitedOutTheCountdownIsStillFollowedByAStop) {
  ServiceHarness harness("127.0.0.163");
  // The pan holds the lock for longer than three ticks after the tilt
  // arrives: whatever the watchdog counts down meanwhile, the tilt must arm
  // the countdown afresh once it gets the lock.
  harness.camera().set_override(SlowAnswer(milliseconds(3500)));
  std::thread pan([&] { EXPECT_TRUE(harness.Pan(kPosi).status.ok()); });
  ASSERT_TRUE(harness.camera().wait_for_authenticated(1, milliseconds(5000)));
  harness.camera().set_override(std::nullopt);
  const CallResult tilt = harness.Tilt(kPosi);
  pan.join();
  ASSERT_TRUE(tilt.status.ok());
  EXPECT_TRUE(tilt.state);

  auto requests = harness.requests();
  size_t tilt_at = 0;
  while (tilt_at < requests.size() && !IsMove(requests[tilt_at], 0, 60, 0)) {
    ++tilt_at;
  }
  ASSERT_LT(tilt_at, requests.size());
  // The tilt armed a full countdown when it got the lock: its stop comes
  // three ticks after the lock was freed, against two had it kept what the
  // watchdog counted down meanwhile (the watchdog waits for the lock after
  // each tick, so its ticks start afresh with the pan's answer). Half a tick
  // between the two, less the tilt's own exchange.
  ASSERT_TRUE(
      harness.camera().wait_for_authenticated(tilt_at + 2, milliseconds(6000)));
  requests = harness.requests();
  EXPECT_TRUE(IsMove(requests[tilt_at + 1], 0, 0, 0))
      << requests[tilt_at + 1].body;
  const auto gap = std::chrono::duration_cast<milliseconds>(
      requests[tilt_at + 1].received - requests[tilt_at].received);
  EXPECT_GE(gap.count(), 2500);
}

TEST(CameraLockTest, MoveWaitsForAnAutoStopStillInFlight) {
  ServiceHarness harness("127.0.0.164");
  ASSERT_TRUE(harness.Pan(kPosi).state);
  // The next request is the auto-stop; it stays in flight for a while.
  harness.camera().set_override(SlowAnswer(milliseconds(2000)));
  ASSERT_TRUE(harness.camera().wait_for_authenticated(2, milliseconds(5000)));
  harness.camera().set_override(std::nullopt);
  ASSERT_EQ(harness.camera().in_flight(), 1);

  EXPECT_TRUE(harness.Tilt(kPosi).state);
  EXPECT_EQ(harness.camera().max_in_flight(), 1);
  const auto requests = harness.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(IsMove(requests[1], 0, 0, 0)) << requests[1].body;
  EXPECT_TRUE(IsMove(requests[2], 0, 60, 0)) << requests[2].body;
}

// The watchdog counts down to zero while a reset holds the lock (a reset
// neither re-arms nor lets the watchdog in), and the shutdown begins before
// it gets the lock: it must then send nothing, the shutdown's own final stop
// taking over. The watchdog's ticks start afresh when the lock is freed,
// which the slow light answer pins down: ticks at +1 s and +2 s after it,
// the reset from +1.5 s, the shutdown at +3 s.
TEST(CameraLockTest, AutoStopWaitingForTheLockIsDroppedOnceTheShutdownBegins) {
  ServiceHarness harness("127.0.0.173");
  harness.camera().set_override(SlowAnswer(milliseconds(1500)));
  ASSERT_TRUE(harness.Light(true).state);
  const auto freed = steady_clock::now();
  harness.camera().set_override(std::nullopt);
  simulator::Reply slow_position =
      CameraAnswer(simulator::FakeCamera::position_body());
  slow_position.delay = milliseconds(3000);
  harness.camera().set_reply("GET", "/ISAPI/PTZCtrl/channels/1/absoluteEx",
                             slow_position);

  std::this_thread::sleep_until(freed + milliseconds(1500));
  std::thread reset([&] { harness.Reset(); });
  std::this_thread::sleep_until(freed + milliseconds(3000));
  const auto began = steady_clock::now();
  harness.service().BeginShutdown();
  reset.join();
  harness.StopServing();
  // Joins the watchdog; nothing moves, so no final stop of its own.
  harness.service().Shutdown();

  // Where the phases came out otherwise, the auto-stop went before the
  // shutdown began; after it, never.
  for (const auto& r : harness.requests()) {
    if (r.received >= began) {
      EXPECT_FALSE(IsMove(r, 0, 0, 0)) << r.body;
    }
  }
}

}  // namespace

// Real-time behaviour of the auto-stop. Each case has its own camera
// address so that the cases can run in parallel.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "output_capture.h"
#include "service_harness.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testsupport::IsMove;
using testsupport::OutputCapture;
using testsupport::ServiceHarness;

constexpr int kPosi = 2;
constexpr char kAutoStopLine[] = "[Info] No new command in 3s, auto stop.\n";
// A stop that comes a tick late lands 3-4 s after the command; half a tick
// of allowance for scheduling and the exchange still catches most of those
// and is far beyond what a loaded or sanitized run adds.
constexpr milliseconds kSlack{500};
// Waits end as soon as the stop arrives; the bounds above judge its time.
constexpr milliseconds kStopWait{6000};

size_t Count(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

TEST(WatchdogTest, OneCommandGivesExactlyOneAutoStopTwoToThreeSecondsLater) {
  ServiceHarness harness("127.0.0.55");
  OutputCapture output;
  const auto before = steady_clock::now();
  ASSERT_TRUE(harness.Pan(kPosi).state);
  const auto after = steady_clock::now();

  ASSERT_TRUE(harness.camera().wait_for_authenticated(2, kStopWait));
  auto requests = harness.requests();
  EXPECT_TRUE(IsMove(requests[1], 0, 0, 0)) << requests[1].body;
  EXPECT_GE(requests[1].received - before, milliseconds(2000));
  EXPECT_LE(requests[1].received - after, milliseconds(3000) + kSlack);

  // Nothing more for well over a tick: the count stays idle.
  EXPECT_FALSE(harness.camera().wait_for_authenticated(3, milliseconds(1500)));
  EXPECT_EQ(output.out(), std::string("[Info] oskPan: direction clockwise.\n") +
                              kAutoStopLine);

  // The auto-stop forgot the direction, so the same command goes out again.
  EXPECT_TRUE(harness.Pan(kPosi).state);
  requests = harness.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(IsMove(requests[2], 60, 0, 0));
}

TEST(WatchdogTest, CommandsLessThanTwoSecondsApartNeverLetItFire) {
  ServiceHarness harness("127.0.0.56");
  OutputCapture output;
  ASSERT_TRUE(harness.Pan(kPosi).state);
  // Repeats that send nothing and a light command re-arm all the same.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(milliseconds(1500));
    if (i == 1) {
      ASSERT_TRUE(harness.Light(true).status.ok());
    } else {
      ASSERT_FALSE(harness.Pan(kPosi).state);
    }
  }
  const auto last = steady_clock::now();
  EXPECT_EQ(Count(output.out(), kAutoStopLine), 0u);
  EXPECT_EQ(harness.requests().size(), 2u);  // the pan and the light

  // Quiet from here on: one auto-stop within three seconds.
  ASSERT_TRUE(harness.camera().wait_for_authenticated(3, kStopWait));
  const auto requests = harness.requests();
  EXPECT_TRUE(IsMove(requests[2], 0, 0, 0));
  EXPECT_LE(requests[2].received - last, milliseconds(3000) + kSlack);
  EXPECT_EQ(Count(output.out(), kAutoStopLine), 1u);
}

TEST(WatchdogTest, NoCommandFocusOrResetNeverGivesAnAutoStop) {
  ServiceHarness harness("127.0.0.57");
  OutputCapture output;
  ASSERT_TRUE(harness.Focus(3).status.ok());
  ASSERT_TRUE(harness.Reset().state);
  ASSERT_EQ(harness.requests().size(), 3u);  // read, write, home position
  EXPECT_FALSE(harness.camera().wait_for_authenticated(4, milliseconds(3500)));
  EXPECT_EQ(output.out(), "[Info] oskReset: reset ptz.\n");
}

TEST(WatchdogTest, LightArmsAnAutoStopAndItsStateSurvivesIt) {
  ServiceHarness harness("127.0.0.58");
  OutputCapture output;
  const auto before = steady_clock::now();
  ASSERT_TRUE(harness.Light(true).state);
  const auto after = steady_clock::now();
  ASSERT_TRUE(harness.camera().wait_for_authenticated(2, kStopWait));
  auto requests = harness.requests();
  EXPECT_TRUE(IsMove(requests[1], 0, 0, 0));
  EXPECT_GE(requests[1].received - before, milliseconds(2000));
  EXPECT_LE(requests[1].received - after, milliseconds(3000) + kSlack);

  EXPECT_TRUE(harness.Light(true).state);
  EXPECT_EQ(harness.requests().size(), 2u);
  EXPECT_EQ(output.out(),
            std::string("[Info] oskLight: light on.\n") + kAutoStopLine);
}

TEST(WatchdogTest, DestroyingTheServiceEndsTheWatchdogWithinATick) {
  auto harness = std::make_unique<ServiceHarness>("127.0.0.59");
  ASSERT_TRUE(harness->Pan(kPosi).state);
  // Right after its auto-stop the watchdog begins a fresh one-second tick.
  ASSERT_TRUE(harness->camera().wait_for_authenticated(2, kStopWait));
  harness->StopServing();
  const auto start = steady_clock::now();
  harness.reset();
  // Left to sleep out that tick it would take most of a second; one that
  // misses the stop never ends.
  EXPECT_LT(steady_clock::now() - start, milliseconds(800));
}

}  // namespace

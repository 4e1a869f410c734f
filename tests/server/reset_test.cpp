// oskReset takes two seconds by design; each case has its own camera
// address so that the cases can run in parallel.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "output_capture.h"
#include "service_harness.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testsupport::CallResult;
using testsupport::CameraAnswer;
using testsupport::IsMove;
using testsupport::OutputCapture;
using testsupport::ServiceHarness;

constexpr int kPosi = 2;
constexpr char kPosition[] = "/ISAPI/PTZCtrl/channels/1/absoluteEx";
constexpr char kHome[] = "/ISAPI/PTZCtrl/channels/1/homeposition/goto";

TEST(ResetTest, ResetsZoomPausesThenGoesHome) {
  ServiceHarness harness("127.0.0.60");
  OutputCapture output;
  const auto start = steady_clock::now();
  const CallResult result = harness.Reset();
  EXPECT_GE(steady_clock::now() - start, milliseconds(2000));
  ASSERT_TRUE(result.status.ok());
  EXPECT_TRUE(result.state);

  const auto requests = harness.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kPosition);
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].target, kPosition);
  EXPECT_NE(requests[1].body.find("\t<absoluteZoom>1.000000</absoluteZoom>\n"),
            std::string::npos)
      << requests[1].body;
  EXPECT_NE(requests[1].body.find("\t<focus>29000</focus>\n"),
            std::string::npos);
  EXPECT_EQ(requests[2].method, "PUT");
  EXPECT_EQ(requests[2].target, kHome);
  EXPECT_GE(requests[2].received - requests[1].received, milliseconds(2000));
  EXPECT_EQ(output.out(), "[Info] oskReset: reset ptz.\n");
}

// state tells whether the zoom reset happened; home is asked for anyway.
TEST(ResetTest, StateIsFalseWhenThePositionWriteFails) {
  ServiceHarness harness("127.0.0.61");
  harness.camera().set_reply(
      "PUT", kPosition,
      CameraAnswer("<ResponseStatus><statusString>Invalid "
                   "Content</statusString></ResponseStatus>"));
  OutputCapture output;
  const CallResult result = harness.Reset();
  ASSERT_TRUE(result.status.ok());
  EXPECT_FALSE(result.state);
  const auto requests = harness.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].target, kHome);
  EXPECT_EQ(output.out(), "[Info] oskReset: reset ptz.\n");
}

TEST(ResetTest, StateIsFalseWhenThePositionReadFails) {
  ServiceHarness harness("127.0.0.62");
  harness.camera().set_reply("GET", kPosition, CameraAnswer("<html><body>"));
  const CallResult result = harness.Reset();
  ASSERT_TRUE(result.status.ok());
  EXPECT_FALSE(result.state);
  const auto requests = harness.requests();
  ASSERT_EQ(requests.size(), 2u);  // no write of a made-up position
  EXPECT_EQ(requests[1].target, kHome);
}

TEST(ResetTest, CommandsAndTheAutoStopReachTheCameraDuringThePause) {
  ServiceHarness harness("127.0.0.63");
  OutputCapture output;
  auto reset = std::async(std::launch::async, [&] { return harness.Reset(); });
  // Once the position write is in, the reset is pausing.
  ASSERT_TRUE(harness.camera().wait_for_authenticated(2, milliseconds(5000)));
  const auto pan_start = steady_clock::now();
  ASSERT_TRUE(harness.Pan(kPosi).state);
  // A pan held up by the pause would wait most of its 2 s.
  EXPECT_LT(steady_clock::now() - pan_start, milliseconds(1500));

  // The pan's auto-stop comes on time, whatever the reset is doing.
  ASSERT_TRUE(harness.camera().wait_for_authenticated(5, milliseconds(6000)));
  EXPECT_TRUE(reset.get().state);
  const auto requests = harness.requests();
  ASSERT_EQ(requests.size(), 5u);
  const simulator::RecordedRequest* stop = nullptr;
  for (const auto& r : requests) {
    if (IsMove(r, 0, 0, 0)) stop = &r;
  }
  ASSERT_NE(stop, nullptr);
  EXPECT_GE(stop->received - pan_start, milliseconds(2000));
  // Half a tick of allowance: a stop a tick late comes after 3-4 s.
  EXPECT_LE(stop->received - pan_start, milliseconds(3500));
}

TEST(ResetTest, RepeatedPanDuringResetIsStillSuppressed) {
  ServiceHarness harness("127.0.0.64");
  ASSERT_TRUE(harness.Pan(kPosi).state);
  auto reset = std::async(std::launch::async, [&] { return harness.Reset(); });
  ASSERT_TRUE(harness.camera().wait_for_authenticated(3, milliseconds(5000)));
  // The reset leaves the remembered pan alone.
  EXPECT_FALSE(harness.Pan(kPosi).state);
  EXPECT_TRUE(reset.get().state);
  int pans = 0;
  for (const auto& r : harness.requests()) pans += IsMove(r, 60, 0, 0);
  EXPECT_EQ(pans, 1);
}

}  // namespace

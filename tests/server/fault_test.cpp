// A camera that answers late or not at all: the server must neither lose a
// stop nor send commands whose callers have given up. The camera library
// gives up on an exchange after 5 s, so these cases take that long; each has
// its own camera address so that they run in parallel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "output_capture.h"
#include "service_harness.h"

namespace {

using std::chrono::milliseconds;
using testsupport::CallResult;
using testsupport::CameraAnswer;
using testsupport::IsLight;
using testsupport::IsMove;
using testsupport::OutputCapture;
using testsupport::ServiceHarness;

constexpr int kNega = 0;
constexpr int kStop = 1;
constexpr int kPosi = 2;
constexpr char kMovePath[] = "/ISAPI/PTZCtrl/channels/1/continuous";

simulator::Reply Hang() {
  simulator::Reply reply;
  reply.behaviour = simulator::Behaviour::kHang;
  return reply;
}

// The camera received, from first on, exactly a clockwise pan and a stop.
void ExpectPanThenStop(const std::vector<simulator::RecordedRequest>& r,
                       std::size_t first) {
  ASSERT_EQ(r.size(), first + 2);
  EXPECT_TRUE(IsMove(r[first], 60, 0, 0)) << r[first].body;
  EXPECT_TRUE(IsMove(r[first + 1], 0, 0, 0)) << r[first + 1].body;
}

TEST(FaultTest, StopAfterAMoveAnsweredTooLateReachesTheCamera) {
  ServiceHarness harness("127.0.0.130");
  ASSERT_TRUE(harness.Light(true).state);
  // The camera carries the pan out but answers after the client's limit.
  simulator::Reply late = CameraAnswer(simulator::FakeCamera::ok_body());
  late.delay = milliseconds(6000);
  harness.camera().set_reply("PUT", kMovePath, late);
  OutputCapture output;
  auto pan = std::async(std::launch::async, [&] { return harness.Pan(kPosi); });
  ASSERT_TRUE(harness.camera().wait_for_authenticated(2, milliseconds(30000)));
  // Meanwhile another client keeps the auto-stop away with light commands
  // that send nothing (repeats, and given up on after 300 ms).
  std::atomic<bool> panning{true};
  auto keeper = std::async(std::launch::async, [&] {
    while (panning.load()) harness.Light(true, milliseconds(300));
  });
  EXPECT_FALSE(pan.get().state);
  panning.store(false);
  keeper.get();
  harness.camera().reset_replies();

  // Any axis's stop goes out while the camera may be moving, and the
  // camera's answer is the reply.
  const CallResult stop = harness.Tilt(kStop);
  ASSERT_TRUE(stop.status.ok());
  EXPECT_TRUE(stop.state);
  // Confirmed, so stops are repeats again.
  EXPECT_FALSE(harness.Pan(kStop).state);

  ExpectPanThenStop(harness.requests(), 1);
  EXPECT_EQ(output.out(),
            "[Info] oskPan: direction clockwise.\n"
            "[Info] oskTilt: direction stop.\n");
}

TEST(FaultTest, CallsExpiredBehindAHangingCameraNeverReachIt) {
  ServiceHarness harness("127.0.0.131");
  harness.camera().set_override(Hang());
  OutputCapture output;
  auto hanging =
      std::async(std::launch::async, [&] { return harness.Pan(kPosi); });
  ASSERT_TRUE(harness.camera().wait_for_in_flight(1, milliseconds(30000)));

  // Each would reach the camera if it were sent: every one differs from
  // what is remembered.
  const milliseconds expiry(1000);
  const std::vector<std::function<CallResult()>> calls = {
      [&] { return harness.Pan(kNega, expiry); },
      [&] { return harness.Tilt(kPosi, expiry); },
      [&] { return harness.Zoom(kNega, expiry); },
      [&] { return harness.Light(true, expiry); },
      [&] { return harness.Reset(expiry); },
  };
  std::vector<std::future<CallResult>> expiring;
  for (const auto& call : calls) {
    expiring.push_back(std::async(std::launch::async, call));
  }
  for (auto& e : expiring) {
    EXPECT_EQ(e.get().status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  }
  // The camera recovers; the hanging exchange still runs to its limit. The
  // auto-stop that the pan armed is no stale command: it stops the camera
  // once the lock is free.
  harness.camera().set_override(std::nullopt);
  EXPECT_FALSE(hanging.get().state);
  ASSERT_TRUE(harness.camera().wait_for_authenticated(2, milliseconds(30000)));
  harness.StopServing();

  ExpectPanThenStop(harness.requests(), 0);
  EXPECT_EQ(output.out(),
            "[Info] oskPan: direction clockwise.\n"
            "[Info] No new command in 3s, auto stop.\n");

  // Nothing of them was remembered: the same commands go out now.
  OskvenServer& service = harness.service();
  oskentry::MoveRequest up;
  up.set_direction(oskentry::posi);
  oskentry::BoolRequest on;
  on.set_state(true);
  oskentry::OskCommonReply tilt_reply;
  oskentry::OskCommonReply light_reply;
  ASSERT_TRUE(service.oskTilt(nullptr, &up, &tilt_reply).ok());
  ASSERT_TRUE(service.oskLight(nullptr, &on, &light_reply).ok());
  EXPECT_TRUE(tilt_reply.state());
  const auto requests = harness.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_TRUE(IsMove(requests[2], 0, 60, 0)) << requests[2].body;
  EXPECT_TRUE(IsLight(requests[3], true)) << requests[3].body;
}

}  // namespace

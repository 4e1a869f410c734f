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
#include <thread>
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

// The camera carries a command out but answers after the library's 5 s.
simulator::Reply TooLate() {
  simulator::Reply late = CameraAnswer(simulator::FakeCamera::ok_body());
  late.delay = milliseconds(6000);
  return late;
}

// While it lives, another client keeps the auto-stop away with light
// commands that send nothing (repeats of a confirmed "on", each given up on
// after 300 ms while the camera is busy), so that no auto-stop settles what
// a test leaves unknown.
class AutoStopKeeper {
 public:
  explicit AutoStopKeeper(ServiceHarness& harness)
      : keeper_(std::async(std::launch::async, [this, &harness] {
          while (running_.load()) harness.Light(true, milliseconds(300));
        })) {}
  ~AutoStopKeeper() {
    running_.store(false);
    keeper_.get();
  }
  AutoStopKeeper(const AutoStopKeeper&) = delete;
  AutoStopKeeper& operator=(const AutoStopKeeper&) = delete;

 private:
  std::atomic<bool> running_{true};
  std::future<void> keeper_;
};

TEST(FaultTest, StopAfterAMoveAnsweredTooLateReachesTheCamera) {
  ServiceHarness harness("127.0.0.130");
  ASSERT_TRUE(harness.Light(true).state);
  harness.camera().set_reply("PUT", kMovePath, TooLate());
  OutputCapture output;
  {
    AutoStopKeeper keeper(harness);
    EXPECT_FALSE(harness.Pan(kPosi).state);
    harness.camera().reset_replies();
    // A confirmed move is no confirmed stop: the camera may still be moving.
    EXPECT_TRUE(harness.Tilt(kPosi).state);

    // Any axis's stop goes out while the camera may be moving, and the
    // camera's answer is the reply.
    const CallResult stop = harness.Zoom(kStop);
    ASSERT_TRUE(stop.status.ok());
    EXPECT_TRUE(stop.state);
    // Confirmed, so stops are repeats again.
    EXPECT_FALSE(harness.Zoom(kStop).state);
  }

  const auto requests = harness.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_TRUE(IsMove(requests[1], 60, 0, 0)) << requests[1].body;
  EXPECT_TRUE(IsMove(requests[2], 0, 60, 0)) << requests[2].body;
  EXPECT_TRUE(IsMove(requests[3], 0, 0, 0)) << requests[3].body;
  EXPECT_EQ(output.out(),
            "[Info] oskPan: direction clockwise.\n"
            "[Info] oskTilt: direction up.\n"
            "[Info] oskZoom: zoom stop.\n");
}

// A command whose answer was lost may have been carried out: what was
// confirmed before it says nothing any more, so the next command of the
// same axis (or light) goes to the camera whatever it is.
TEST(FaultTest, MoveAfterALostAnswerReachesTheCamera) {
  ServiceHarness harness("127.0.0.170");
  ASSERT_TRUE(harness.Light(true).state);
  ASSERT_TRUE(harness.Pan(kPosi).state);
  harness.camera().set_reply("PUT", kMovePath, TooLate());
  {
    AutoStopKeeper keeper(harness);
    EXPECT_FALSE(harness.Pan(kNega).state);
    harness.camera().reset_replies();
    // The camera may be panning the wrong way: the earlier direction goes
    // out again, and once confirmed is a repeat again.
    EXPECT_TRUE(harness.Pan(kPosi).state);
    EXPECT_FALSE(harness.Pan(kPosi).state);
  }
  const auto requests = harness.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_TRUE(IsMove(requests[2], -60, 0, 0)) << requests[2].body;
  EXPECT_TRUE(IsMove(requests[3], 60, 0, 0)) << requests[3].body;
}

TEST(FaultTest, LightAfterALostAnswerReachesTheCamera) {
  ServiceHarness harness("127.0.0.171");
  ASSERT_TRUE(harness.Light(true).state);
  harness.camera().set_reply("PUT", "/ISAPI/PTZCtrl/channels/1/auxcontrols/1",
                             TooLate());
  EXPECT_FALSE(harness.Light(false).state);
  harness.camera().reset_replies();
  // The light may be off: "on" goes out again, then is a repeat again.
  EXPECT_TRUE(harness.Light(true).state);
  EXPECT_TRUE(harness.Light(true).state);
  // Light commands only: an auto-stop may come in between on a slow run.
  std::vector<simulator::RecordedRequest> lights;
  for (const auto& r : harness.requests()) {
    if (IsLight(r, true) || IsLight(r, false)) lights.push_back(r);
  }
  ASSERT_EQ(lights.size(), 3u);
  EXPECT_TRUE(IsLight(lights[1], false)) << lights[1].body;
  EXPECT_TRUE(IsLight(lights[2], true)) << lights[2].body;
}

// A client that cancels (no deadline) while its call waits for a slow
// camera: by the time the camera is free nobody wants the command.
TEST(FaultTest, CallCancelledBehindASlowCameraNeverReachesIt) {
  ServiceHarness harness("127.0.0.172");
  simulator::Reply slow = CameraAnswer(simulator::FakeCamera::ok_body());
  slow.delay = milliseconds(2000);
  harness.camera().set_override(slow);
  auto pan = std::async(std::launch::async, [&] { return harness.Pan(kPosi); });
  ASSERT_TRUE(harness.camera().wait_for_in_flight(1, milliseconds(30000)));
  harness.camera().set_override(std::nullopt);

  grpc::ClientContext context;
  oskentry::MoveRequest up;
  up.set_direction(oskentry::posi);
  oskentry::OskCommonReply reply;
  auto tilt = std::async(std::launch::async, [&] {
    return harness.stub().oskTilt(&context, up, &reply).error_code();
  });
  // Time for the call to reach its handler; one that did not sends nothing
  // either way.
  std::this_thread::sleep_for(milliseconds(500));
  context.TryCancel();
  EXPECT_EQ(tilt.get(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(pan.get().state);
  harness.StopServing();
  harness.service().Shutdown();

  // The pan, then the final stop; never the tilt.
  ExpectPanThenStop(harness.requests(), 0);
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

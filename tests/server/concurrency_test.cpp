// Many clients at once while the watchdog fires: camera calls never
// overlap, every call is answered, nothing deadlocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "output_capture.h"
#include "service_harness.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testsupport::CallResult;
using testsupport::CameraAnswer;
using testsupport::OutputCapture;
using testsupport::ServiceHarness;

TEST(ConcurrencyTest, ClientsAndWatchdogNeverOverlapAtTheCamera) {
  ServiceHarness harness("127.0.0.67");
  // A little latency per answer widens the window for overlaps.
  simulator::Reply slow = CameraAnswer(simulator::FakeCamera::ok_body());
  slow.delay = milliseconds(3);
  harness.camera().set_reply("PUT", "/ISAPI/PTZCtrl/channels/1/continuous",
                             slow);
  harness.camera().set_reply("PUT", "/ISAPI/PTZCtrl/channels/1/auxcontrols/1",
                             slow);
  OutputCapture output;
  std::atomic<int> failures{0};
  std::atomic<int> calls{0};

  // Phase one: motion and light from every side, so every direction keeps
  // changing. Phase two: only calls that do not re-arm, so the auto-stop
  // fires while they still reach the camera.
  const auto quiet_from = steady_clock::now() + milliseconds(1500);
  const auto end = quiet_from + milliseconds(3500);
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; steady_clock::now() < end; ++i) {
        CallResult r;
        if (steady_clock::now() < quiet_from) {
          const int direction = (i + t) % 3;
          switch ((i + t) % 4) {
            case 0:
              r = harness.Pan(direction);
              break;
            case 1:
              r = harness.Tilt(direction);
              break;
            case 2:
              r = harness.Zoom(direction);
              break;
            default:
              r = harness.Light(direction == 2);
          }
        } else if (t < 2) {
          r = harness.Reset();
        } else {
          r = harness.Focus(i);
        }
        ++calls;
        if (!r.status.ok() && failures++ == 0) {
          ADD_FAILURE() << r.status.error_code() << " "
                        << r.status.error_message();
        }
      }
    });
  }
  for (auto& c : clients) c.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(calls.load(), 100);
  EXPECT_EQ(harness.camera().max_in_flight(), 1);
  EXPECT_NE(output.out().find("[Info] No new command in 3s, auto stop.\n"),
            std::string::npos);
}

}  // namespace

// The service's handlers called straight from plain threads (no gRPC), while
// its watchdog fires: under ThreadSanitizer this shows the server's own
// locking without any library in between. The camera must never see two
// requests at once and every handler must answer OK.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_camera.h"
#include "oskven_entry.pb.h"
#include "oskven_server.h"
#include "varnel.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool IsAllZeroStop(const simulator::RecordedRequest& r) {
  return r.path() == "/ISAPI/PTZCtrl/channels/1/continuous" &&
         r.body.find("<pan>0</pan>") != std::string::npos &&
         r.body.find("<tilt>0</tilt>") != std::string::npos &&
         r.body.find("<zoom>0</zoom>") != std::string::npos;
}

// Calls the handlers until told to stop; `motion` selects pan, tilt, zoom
// and light (which re-arm the watchdog) or focus and reset (which do not).
void Drive(OskvenServer& service, const std::atomic<int>& mode, int seed,
           std::atomic<long>& calls, std::atomic<long>& not_ok) {
  std::mt19937 random(seed);
  for (int m; (m = mode.load()) != 0;) {
    oskentry::OskCommonReply reply;
    grpc::Status status;
    oskentry::MoveRequest move;
    // Never `stop`: an all-zero command can then only be the watchdog's.
    move.set_direction(random() % 2 ? oskentry::posi : oskentry::nega);
    if (m == 1) {
      switch (random() % 4) {
        case 0:
          status = service.oskPan(nullptr, &move, &reply);
          break;
        case 1:
          status = service.oskTilt(nullptr, &move, &reply);
          break;
        case 2:
          status = service.oskZoom(nullptr, &move, &reply);
          break;
        default: {
          oskentry::BoolRequest light;
          light.set_state(random() % 2 == 0);
          status = service.oskLight(nullptr, &light, &reply);
        }
      }
    } else if (random() % 8 == 0) {
      oskentry::OskNullRequest reset;
      status = service.oskReset(nullptr, &reset, &reply);
    } else {
      oskentry::SintRequest focus;
      status = service.oskFocus(nullptr, &focus, &reply);
    }
    ++calls;
    if (!status.ok()) ++not_ok;
  }
}

TEST(DirectHandlersTest, PlainThreadsAndWatchdogNeverOverlapAtTheCamera) {
  simulator::FakeCamera camera("127.0.0.102", "admin", "secret");
  Ptz::Varnel varnel("127.0.0.102", "admin:secret");
  std::atomic<int> mode{1};  // 1 motion, 2 no re-arming calls, 0 stop
  std::atomic<long> calls{0};
  std::atomic<long> not_ok{0};
  auto service = std::make_unique<OskvenServer>(&varnel);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back(Drive, std::ref(*service), std::cref(mode), i,
                           std::ref(calls), std::ref(not_ok));
    }
    std::this_thread::sleep_for(milliseconds(1500));
    // Quiet for the watchdog, but with resets reaching the camera meanwhile:
    // its auto-stop must come and must not overlap them.
    camera.clear_requests();
    mode = 2;
    bool stopped = false;
    // Resets go on all the while, so one that re-armed would hold the stop
    // off past any deadline; the wait allows for calls queued on the lock.
    const auto deadline = std::chrono::steady_clock::now() + seconds(15);
    while (!stopped && std::chrono::steady_clock::now() < deadline) {
      camera.wait_for_authenticated(camera.authenticated_requests().size() + 1,
                                    milliseconds(200));
      for (const auto& r : camera.authenticated_requests()) {
        stopped = stopped || IsAllZeroStop(r);
      }
    }
    EXPECT_TRUE(stopped) << "no auto-stop while only resets came";
    mode = 1;
    std::this_thread::sleep_for(milliseconds(1000));
    mode = 0;
    for (std::thread& t : threads) t.join();
  }
  // Shutdown and the destructor end the watchdog within about a tick.
  const auto destroying = std::chrono::steady_clock::now();
  service->Shutdown();
  service.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - destroying, seconds(3));
  EXPECT_GT(calls.load(), 100);
  EXPECT_EQ(not_ok.load(), 0);
  EXPECT_EQ(camera.max_in_flight(), 1);
}

}  // namespace

// The real oskven_server's documented thread bound: 64 threads, pollers
// included. Calls beyond it are refused at once with RESOURCE_EXHAUSTED
// while those within it wait for a hanging camera.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_camera.h"
#include "server_process.h"

namespace {

using std::chrono::seconds;

constexpr char kCamera[] = "127.0.0.210";
constexpr int kPort = 30220;
constexpr char kUser[] = "admin";
constexpr char kPassword[] = "secret";
// As documented (README, limits under load); stated here, not read from the
// server's header, so that a changed bound fails.
constexpr int kDocumentedThreads = 64;
// gRPC keeps one or two of the 64 polling for calls.
constexpr int kPollerSlack = 2;
// Well beyond the bound, well within ten times it.
constexpr int kCalls = 100;

// kCalls blocking pans at once, one thread each; counts how they ended.
class PanBurst {
 public:
  explicit PanBurst(int port) {
    oskentry::MoveRequest posi;
    posi.set_direction(oskentry::posi);
    for (int i = 0; i < kCalls; ++i) {
      threads_.emplace_back([this, port, posi] {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() +
                             std::chrono::minutes(3));
        oskentry::OskCommonReply reply;
        const grpc::StatusCode code = testsupport::StubFor(port)
                                          ->oskPan(&context, posi, &reply)
                                          .error_code();
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ++ended_[code];
          ++total_;
        }
        ended_changed_.notify_all();
      });
    }
  }
  ~PanBurst() {
    for (std::thread& t : threads_) t.join();
  }
  PanBurst(const PanBurst&) = delete;
  PanBurst& operator=(const PanBurst&) = delete;

  bool wait_for_ended(int total, std::chrono::steady_clock::duration timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_changed_.wait_for(lock, timeout,
                                   [&] { return total_ >= total; });
  }
  int ended_with(grpc::StatusCode code) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_[code];
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  std::map<grpc::StatusCode, int> ended_;
  int total_ = 0;
  std::vector<std::thread> threads_;
};

TEST(ThreadBoundTest, CallsBeyondTheDocumentedBoundAreRefusedAtOnce) {
  simulator::FakeCamera camera(kCamera, kUser, kPassword);
  simulator::Reply hang;
  hang.behaviour = simulator::Behaviour::kHang;
  camera.set_override(hang);
  auto server =
      testsupport::StartServer({"-i", kCamera, "-p", std::to_string(kPort),
                                "-u", kUser, "-k", kPassword});
  ASSERT_TRUE(server->wait_for_stdout("listening", seconds(30)))
      << server->stderr_text();

  PanBurst burst(kPort);
  // The refused end at once. Were the bound higher, they would queue for
  // the camera and end one per 5 s timeout, a dozen a minute.
  const int beyond = kCalls - kDocumentedThreads;
  EXPECT_TRUE(burst.wait_for_ended(beyond, seconds(60)));

  // The camera answers again: every call that got a thread is served.
  camera.set_override(std::nullopt);
  ASSERT_TRUE(burst.wait_for_ended(kCalls, seconds(60)));
  const int refused = burst.ended_with(grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(burst.ended_with(grpc::StatusCode::OK), kCalls - refused);
  // Only the pollers' share of the bound may go unused; a lower bound
  // refuses more.
  EXPECT_GE(refused, beyond);
  EXPECT_LE(refused, beyond + kPollerSlack);
}

}  // namespace

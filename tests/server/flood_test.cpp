// The real oskven_server under floods: a burst of silent connections with a
// service's default descriptor limits, and thousands of calls piling up
// behind a hanging camera. Each case has its own port and camera address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_camera.h"
#include "server_limits.h"
#include "server_process.h"
#include "service_harness.h"
#include "unique_fd.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::FocusAnswered;
using testsupport::IsMove;
using testsupport::kPassword;
using testsupport::kServerPath;
using testsupport::kUser;
using testsupport::PanAnswered;
using testsupport::StartServer;
using testsupport::StubFor;
using Clock = std::chrono::steady_clock;

constexpr int kPosi = 2;
constexpr int kNega = 0;

// What a Debian service gets unless its unit says otherwise; the hard
// limit no higher than this process may grant.
constexpr rlim_t kServiceSoftFdLimit = 1024;
constexpr rlim_t kServiceHardFdLimit = 524288;
// Well above the service's soft limit of 1024.
constexpr int kBurst = 1500;

std::unique_ptr<testsupport::ChildProcess> StartLimitedServer(
    const std::string& camera, int port) {
  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  const rlim_t hard = std::min(own.rlim_max, kServiceHardFdLimit);
  return std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
      "/usr/bin/prlimit",
      "--nofile=" + std::to_string(kServiceSoftFdLimit) + ":" +
          std::to_string(hard),
      "--", kServerPath, "-i", camera, "-p", std::to_string(port), "-u", kUser,
      "-k", kPassword});
}

// Lets this process hold the burst itself.
bool RaiseOwnFdLimit(rlim_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= needed) return true;
  limit.rlim_cur = needed;
  if (limit.rlim_max < needed) limit.rlim_max = needed;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// TCP connections to 127.0.0.1:port that never send a byte.
std::vector<simulator::UniqueFd> SilentConnections(int port, int count) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<simulator::UniqueFd> connections;
  for (int i = 0; i < count; ++i) {
    simulator::UniqueFd fd(
        ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) break;
    const int rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address),
                             sizeof(address));
    if (rc != 0 && errno != EINPROGRESS) break;
    connections.push_back(std::move(fd));
  }
  return connections;
}

// Waits until the server has closed every one of them; returns how many
// are still open at the deadline.
size_t WaitUntilClosedByServer(std::vector<simulator::UniqueFd>& fds,
                               Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  std::vector<simulator::UniqueFd> open = std::move(fds);
  while (!open.empty() && Clock::now() < deadline) {
    std::vector<pollfd> polled;
    for (const auto& fd : open) polled.push_back({fd.get(), POLLIN, 0});
    ::poll(polled.data(), polled.size(), 100);
    std::vector<simulator::UniqueFd> still_open;
    for (size_t i = 0; i < open.size(); ++i) {
      // The server's settings and goaway may come first; the end is a read
      // of nothing or a reset.
      bool ended = false;
      if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[1024];
        const ssize_t n =
            ::recv(open[i].get(), buffer, sizeof(buffer), MSG_DONTWAIT);
        ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      }
      if (!ended) still_open.push_back(std::move(open[i]));
    }
    open = std::move(still_open);
  }
  return open.size();
}

long StatusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// Counts the camera's requests until the pan and the all-zero stop after it.
bool PanThenStopArrive(simulator::FakeCamera& camera, size_t pan_index,
                       int pan) {
  if (!camera.wait_for_authenticated(pan_index + 2, seconds(30))) return false;
  const auto requests = camera.authenticated_requests();
  return IsMove(requests[pan_index], pan, 0, 0) &&
         IsMove(requests[pan_index + 1], 0, 0, 0);
}

TEST(FloodTest, SilentConnectionBurstLeavesTheServerServingAndStopping) {
  constexpr int kPort = 30161;
  simulator::FakeCamera camera("127.0.0.161", kUser, kPassword);
  ASSERT_TRUE(RaiseOwnFdLimit(kBurst + 256))
      << "the hard descriptor limit is too low for the burst";
  auto server = StartLimitedServer("127.0.0.161", kPort);
  ASSERT_TRUE(server->wait_for_stdout("listening", seconds(10)))
      << server->stderr_text();

  // The camera moves, then the burst arrives before its auto-stop is due:
  // the stop needs a descriptor of its own while the burst holds them.
  bool state = false;
  ASSERT_TRUE(PanAnswered(*StubFor(kPort), kPosi, &state));
  ASSERT_TRUE(state);
  auto burst = SilentConnections(kPort, kBurst);
  ASSERT_EQ(burst.size(), static_cast<size_t>(kBurst));
  EXPECT_TRUE(PanThenStopArrive(camera, 0, 60));
  // A new client is still accepted while the burst is held.
  EXPECT_TRUE(FocusAnswered(*StubFor(kPort))) << server->stderr_text();

  // The server lets go of connections that never start HTTP/2; gRPC's own
  // default would hold them for two minutes.
  EXPECT_EQ(WaitUntilClosedByServer(burst, seconds(30)), 0u);
  burst.clear();

  // After the burst: calls are served and the auto-stop still follows.
  ASSERT_TRUE(PanAnswered(*StubFor(kPort), kNega, &state))
      << server->stderr_text();
  EXPECT_TRUE(state);
  EXPECT_TRUE(PanThenStopArrive(camera, 2, -60));
  EXPECT_EQ(server->stderr_text().find("Too many open files"),
            std::string::npos)
      << server->stderr_text();
}

// Calls sent at once and collected as they end.
class CallFlood {
 public:
  CallFlood(oskentry::OskvenEntry::Stub& stub, int count) {
    for (int i = 0; i < count; ++i) {
      auto call = std::make_unique<Call>();
      call->context.set_deadline(std::chrono::system_clock::now() +
                                 std::chrono::minutes(3));
      oskentry::MoveRequest request;
      request.set_direction(oskentry::posi);
      call->reader = stub.PrepareAsyncoskPan(&call->context, request, &queue_);
      call->reader->StartCall();
      call->reader->Finish(&call->reply, &call->status, call.get());
      calls_.push_back(std::move(call));
    }
    collector_ = std::thread([this] { Collect(); });
  }
  ~CallFlood() {
    for (auto& call : calls_) call->context.TryCancel();
    queue_.Shutdown();
    collector_.join();
  }
  CallFlood(const CallFlood&) = delete;
  CallFlood& operator=(const CallFlood&) = delete;

  bool wait_for_ended(size_t n, Clock::duration timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_ >= n; });
  }
  std::map<grpc::StatusCode, size_t> codes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_;
  }

 private:
  struct Call {
    grpc::ClientContext context;
    oskentry::OskCommonReply reply;
    grpc::Status status;
    std::unique_ptr<grpc::ClientAsyncResponseReader<oskentry::OskCommonReply>>
        reader;
  };
  void Collect() {
    void* tag;
    bool ok;
    while (queue_.Next(&tag, &ok)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++ended_;
        ++codes_[static_cast<Call*>(tag)->status.error_code()];
      }
      changed_.notify_all();
    }
  }

  grpc::CompletionQueue queue_;
  std::vector<std::unique_ptr<Call>> calls_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t ended_ = 0;
  std::map<grpc::StatusCode, size_t> codes_;
  std::thread collector_;
};

TEST(FloodTest, CallsBeyondTheThreadBoundAreRefusedAtOnce) {
  constexpr int kPort = 30162;
  constexpr size_t kCalls = 3000;
  // gRPC's own threads besides the server's pool (executor, timers).
  constexpr long kThreadMargin = 16;
  simulator::FakeCamera camera("127.0.0.162", kUser, kPassword);
  auto server = StartServer({"-i", "127.0.0.162", "-p", std::to_string(kPort),
                             "-u", kUser, "-k", kPassword});
  ASSERT_TRUE(server->wait_for_stdout("listening", seconds(10)))
      << server->stderr_text();
  auto stub = StubFor(kPort);
  ASSERT_TRUE(FocusAnswered(*stub));
  const long threads_idle = StatusField(server->pid(), "Threads");
  ASSERT_GT(threads_idle, 0);

  simulator::Reply hang;
  hang.behaviour = simulator::Behaviour::kHang;
  camera.set_override(hang);
  std::atomic<bool> sampling{true};
  std::atomic<long> threads_peak{0};
  std::thread sampler([&] {
    while (sampling) {
      const long now = StatusField(server->pid(), "Threads");
      if (now > threads_peak) threads_peak = now;
      std::this_thread::sleep_for(milliseconds(5));
    }
  });

  {
    CallFlood flood(*stub, kCalls);
    // Every call beyond the bound ends while the camera still hangs. Without
    // a bound they would queue for it, one 5 s camera timeout each, so that
    // a minute sees only a dozen of them end.
    const size_t beyond = kCalls - kMaxServerThreads;
    EXPECT_TRUE(flood.wait_for_ended(beyond, seconds(60)));
    auto codes = flood.codes();
    // Answered: those that had their turn at the camera and its timeout.
    EXPECT_GE(codes[grpc::StatusCode::RESOURCE_EXHAUSTED],
              beyond - codes[grpc::StatusCode::OK]);
    EXPECT_LE(threads_peak.load(),
              threads_idle + kMaxServerThreads + kThreadMargin);

    // The camera answers again: the calls that got a thread are served.
    camera.set_override(std::nullopt);
    EXPECT_TRUE(flood.wait_for_ended(kCalls, seconds(60)));
    codes = flood.codes();
    EXPECT_EQ(codes[grpc::StatusCode::OK] +
                  codes[grpc::StatusCode::RESOURCE_EXHAUSTED],
              kCalls);
  }
  sampling = false;
  sampler.join();
  std::printf("threads: idle %ld, peak %ld; VmRSS %ld KiB\n", threads_idle,
              threads_peak.load(), StatusField(server->pid(), "VmRSS"));

  // Normal service afterwards.
  bool state = false;
  ASSERT_TRUE(PanAnswered(*stub, kNega, &state));
  EXPECT_TRUE(state);
  const auto requests = camera.authenticated_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(IsMove(requests.back(), -60, 0, 0)) << requests.back().body;
}

}  // namespace

// The real oskven_server under floods: a burst of silent connections with a
// service's default descriptor limits, thousands of calls piling up behind a
// hanging camera, HTTP/2 connections that open streams without ever
// finishing them, and one that sends calls and never reads the answers; and
// the close of an idle connection. Each case has its own port and camera
// address.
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
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fake_camera.h"
#include "proc_number.h"
#include "raw_http2_client.h"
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
using testsupport::ProcNumber;
using testsupport::RawHttp2Client;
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

// oskven_server against the camera at `camera`, listening on port; null,
// with the failure recorded, when it does not come up.
std::unique_ptr<testsupport::ChildProcess> ListeningServer(
    const std::string& camera, int port) {
  auto server = StartServer(
      {"-i", camera, "-p", std::to_string(port), "-u", kUser, "-k", kPassword});
  if (server->wait_for_stdout("listening", seconds(10))) return server;
  ADD_FAILURE() << "no server on port " << port << ": "
                << server->stderr_text();
  return nullptr;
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
  auto server = ListeningServer("127.0.0.162", kPort);
  ASSERT_NE(server, nullptr);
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

constexpr char kFocusPath[] = "/oskentry.OskvenEntry/oskFocus";

long RssKiB(pid_t pid) { return ProcNumber(pid, "status", "VmRSS"); }
long PeakKiB(pid_t pid) { return ProcNumber(pid, "status", "VmHWM"); }

// A call's status as "code message", e.g. "8 Server Threadpool Exhausted".
std::string Outcome(const grpc::Status& status) {
  return std::to_string(status.error_code()) + " " + status.error_message();
}

grpc::Status FocusCall(oskentry::OskvenEntry::Stub& stub) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + seconds(30));
  oskentry::SintRequest request;
  oskentry::OskCommonReply reply;
  return stub.oskFocus(&context, request, &reply);
}

// How a flood may still end another client's call, as "code message".
// A connection's dropped calls, up to the stream limit, go through the
// handler threads at once, and a call arriving in that instant finds all of
// them busy (64 threads, 100 streams): RESOURCE_EXHAUSTED.
constexpr char kPoolBusy[] = "8 Server Threadpool Exhausted";
// Once the memory quota is reached, gRPC closes idle connections, whoever
// they belong to (UNAVAILABLE), and resets streams one at a time, whichever
// connection they are on (RESOURCE_EXHAUSTED).
constexpr char kIdleClosed[] = "14 GOAWAY received";
constexpr char kStreamReclaimed[] = "8 Received RST_STREAM with error code 11";

std::map<std::string, int> FailuresBut(std::map<std::string, int> failures,
                                       const std::vector<std::string>& ways) {
  for (const auto& way : ways) failures.erase(way);
  return failures;
}

// A call answered at once. The ways a flood may still end a call, listed,
// end it at once, so a few tries take no time; a server that goes on
// refusing calls fails them all.
bool AnsweredAtOnce(oskentry::OskvenEntry::Stub& stub,
                    const std::vector<std::string>& ways) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const grpc::Status status = FocusCall(stub);
    if (status.ok()) return true;
    if (std::find(ways.begin(), ways.end(), Outcome(status)) == ways.end()) {
      return false;
    }
  }
  return false;
}

// Calls one after another from a client of its own while a flood goes on.
class CallsAlongside {
 public:
  explicit CallsAlongside(int port)
      : stub_(StubFor(port)), thread_([this] { Run(); }) {}
  ~CallsAlongside() { Stop(); }
  CallsAlongside(const CallsAlongside&) = delete;
  CallsAlongside& operator=(const CallsAlongside&) = delete;

  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  int answered() const { return answered_; }
  // How the calls that were not answered ended, e.g. "8 Server Threadpool
  // Exhausted" (status code, then message).
  std::map<std::string, int> failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }

 private:
  void Run() {
    while (running_) {
      const grpc::Status status = FocusCall(*stub_);
      if (status.ok()) {
        ++answered_;
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      ++failures_[Outcome(status)];
    }
  }

  std::unique_ptr<oskentry::OskvenEntry::Stub> stub_;
  std::atomic<bool> running_{true};
  std::atomic<int> answered_{0};
  std::mutex mutex_;
  std::map<std::string, int> failures_;
  std::thread thread_;  // last: starts once everything above exists
};

std::string Describe(const std::map<std::string, int>& failures) {
  std::string text;
  for (const auto& [what, count] : failures) {
    text += std::to_string(count) + " x " + what + "; ";
  }
  return text;
}

TEST(FloodTest, HeldStreamsOfOneConnectionStayBoundedAndOthersAreServed) {
  constexpr int kPort = 30190;
  constexpr int kStreams = 20000;
  // Bounded, a few MB (34 to 38 MB under ASan); unbounded, the server grew
  // by 245 MB in the first round and 580 MB by the second. Well between,
  // with room both ways, so that ASan's share does not reach it.
  constexpr long kSlackKiB = 128 * 1024;
  simulator::FakeCamera camera("127.0.0.190", kUser, kPassword);
  auto server = ListeningServer("127.0.0.190", kPort);
  ASSERT_NE(server, nullptr);
  auto stub = StubFor(kPort);
  ASSERT_TRUE(FocusAnswered(*stub));
  const long idle = RssKiB(server->pid());

  // Twice: memory a server keeps after the first flood shows in the second.
  for (int round = 1; round <= 2; ++round) {
    CallsAlongside alongside(kPort);
    int opened = 0;
    long held = 0;
    {
      RawHttp2Client flood(kPort);
      ASSERT_TRUE(flood.WaitForSettings(seconds(10)));
      EXPECT_EQ(flood.max_concurrent_streams(),
                static_cast<uint32_t>(kMaxConcurrentStreams));
      // Calls that send their headers and never their message.
      while (opened < kStreams && flood.OpenCall(kFocusPath) != 0) ++opened;
      EXPECT_TRUE(AnsweredAtOnce(*stub, {kPoolBusy})) << "round " << round;
      held = RssKiB(server->pid());
    }
    // Served at once after the flood client has gone.
    EXPECT_TRUE(AnsweredAtOnce(*stub, {kPoolBusy})) << "round " << round;
    alongside.Stop();
    EXPECT_GT(alongside.answered(), 0) << "round " << round;
    EXPECT_EQ(FailuresBut(alongside.failures(), {kPoolBusy}),
              (std::map<std::string, int>{}))
        << "round " << round;
    std::printf(
        "round %d: %d streams sent; VmRSS idle %ld, held %ld, after %ld, "
        "peak %ld KiB; alongside %d answered, failed: %s\n",
        round, opened, idle, held, RssKiB(server->pid()),
        PeakKiB(server->pid()), alongside.answered(),
        Describe(alongside.failures()).c_str());
  }
  EXPECT_LE(PeakKiB(server->pid()) - idle, kSlackKiB);
  EXPECT_LE(RssKiB(server->pid()) - idle, kSlackKiB);
}

// gRPC messages that announce more than they ever send, each on a stream of
// its own of one connection.
struct UnfinishedMessages {
  const char* name;
  int port;
  const char* camera;
  int streams;
  uint32_t announced;
  size_t sent;
  // How a flood may end other clients' calls.
  std::vector<std::string> tolerated;
};

void PrintTo(const UnfinishedMessages& flood_case, std::ostream* out) {
  *out << flood_case.name;
}

class UnfinishedMessagesTest
    : public ::testing::TestWithParam<UnfinishedMessages> {};

TEST_P(UnfinishedMessagesTest, StayBoundedAndOthersAreServed) {
  const UnfinishedMessages& flood_case = GetParam();
  std::string message(flood_case.sent, 'x');
  message[0] = 0;  // not compressed
  for (int i = 0; i < 4; ++i) {
    message[1 + i] = static_cast<char>(flood_case.announced >> (24 - 8 * i));
  }
  simulator::FakeCamera camera(flood_case.camera, kUser, kPassword);
  auto server = ListeningServer(flood_case.camera, flood_case.port);
  ASSERT_NE(server, nullptr);
  auto stub = StubFor(flood_case.port);
  ASSERT_TRUE(FocusAnswered(*stub));
  const long idle = RssKiB(server->pid());

  CallsAlongside alongside(flood_case.port);
  int sent = 0;
  {
    RawHttp2Client flood(flood_case.port);
    ASSERT_TRUE(flood.WaitForSettings(seconds(10)));
    // Until the server resets a stream or ends the connection; windows it
    // grants no more end it too.
    for (; sent < flood_case.streams; ++sent) {
      const uint32_t stream = flood.OpenCall(kFocusPath);
      if (stream == 0 || !flood.SendData(stream, message, false, seconds(5))) {
        break;
      }
    }
    EXPECT_TRUE(AnsweredAtOnce(*stub, flood_case.tolerated));
  }
  EXPECT_TRUE(AnsweredAtOnce(*stub, flood_case.tolerated));
  alongside.Stop();
  EXPECT_GT(alongside.answered(), 0);
  EXPECT_EQ(FailuresBut(alongside.failures(), flood_case.tolerated),
            (std::map<std::string, int>{}));
  std::printf(
      "%d of %d messages sent whole; VmRSS idle %ld, after %ld, peak %ld KiB; "
      "alongside %d answered, failed: %s\n",
      sent, flood_case.streams, idle, RssKiB(server->pid()),
      PeakKiB(server->pid()), alongside.answered(),
      Describe(alongside.failures()).c_str());
  // Unbounded, the server keeps every byte it is sent: it grows by the whole
  // flood at least, however busy the machine. Bounded, it peaks at a
  // fraction of that, about twice as high under ASan, and now and then
  // higher when a busy machine delays the reset. Three quarters of the flood
  // lies between, twice the sanitized peaks.
  const long bound_kib =
      static_cast<long>(flood_case.streams * flood_case.sent / 1024 * 3 / 4);
  EXPECT_LE(PeakKiB(server->pid()) - idle, bound_kib);
}

// Peaks above idle: bounded, under ASan, and unbounded (no stream limit, no
// memory quota). Each case still fails without its own limit alone.
INSTANTIATE_TEST_SUITE_P(
    FloodTest, UnfinishedMessagesTest,
    ::testing::Values(
        // 1 MB sent of 2 MB announced, 600 times. The stream limit ends the
        // connection at the 101st: +103 to +107 MB, +191 to +209 MB under
        // ASan; unbounded +629 to +640 MB.
        UnfinishedMessages{"ManyStreams",
                           30193,
                           "127.0.0.193",
                           600,
                           2u << 20,
                           1u << 20,
                           {kPoolBusy}},
        // 768 MB sent of 2 GB announced, on one stream: the memory quota
        // resets it: +107 to +139 MB, now and then past +256 MB, +219 to
        // +260 MB under ASan; unbounded +790 MB.
        UnfinishedMessages{"OneHugeMessage",
                           30194,
                           "127.0.0.194",
                           1,
                           0x7ffffff0u,
                           768u << 20,
                           {kPoolBusy, kIdleClosed, kStreamReclaimed}}),
    [](const ::testing::TestParamInfo<UnfinishedMessages>& info) {
      return std::string(info.param.name);
    });

// Complete oskFocus calls (answered without a camera call) from one
// connection, as fast as it takes them, whose answers are never read. Past
// guard_kib of the server's resident memory it sends no more, so that the
// test never takes the machine down, but it keeps the connection open and
// unread: what the server queued for it stays queued.
class NeverReadingFlood {
 public:
  NeverReadingFlood(int port, pid_t server, long guard_kib)
      : client_(port, RawHttp2Client::Reading::kNever),
        server_(server),
        guard_kib_(guard_kib) {
    if (client_.ended()) return;
    started_ = true;
    writer_ = std::thread([this] { Send(); });
    watcher_ = std::thread([this] { Watch(); });
  }
  ~NeverReadingFlood() {
    running_ = false;
    // A write blocked on a server that stopped reading fails at once.
    client_.Shutdown();
    if (writer_.joinable()) writer_.join();
    if (watcher_.joinable()) watcher_.join();
  }
  NeverReadingFlood(const NeverReadingFlood&) = delete;
  NeverReadingFlood& operator=(const NeverReadingFlood&) = delete;

  bool started() const { return started_; }
  long calls() const { return calls_; }
  // Still sending: neither the guard nor a failed write ended it.
  bool sending() const { return sending_; }
  bool guard_reached() const { return guard_reached_; }
  // The server's peak resident memory (VmHWM) while it was watched.
  long peak_kib() const { return peak_kib_; }

 private:
  // Calls per write: a few KB, so that the flood is not one syscall a call.
  static constexpr int kCallsPerWrite = 64;

  void Send() {
    while (running_ && !guard_reached_ &&
           client_.SendCalls(kFocusPath, "", kCallsPerWrite)) {
      calls_ += kCallsPerWrite;
    }
    sending_ = false;
  }
  // Until the server has gone (a zombie has no VmRSS either).
  void Watch() {
    while (running_) {
      const long rss = RssKiB(server_);
      if (rss < 0) return;
      if (rss > guard_kib_) guard_reached_ = true;
      peak_kib_ = std::max(peak_kib_.load(), PeakKiB(server_));
      std::this_thread::sleep_for(milliseconds(5));
    }
  }

  RawHttp2Client client_;
  pid_t server_;
  long guard_kib_;
  bool started_ = false;
  std::atomic<bool> running_{true};
  std::atomic<bool> sending_{true};
  std::atomic<bool> guard_reached_{false};
  std::atomic<long> calls_{0};
  std::atomic<long> peak_kib_{0};
  std::thread writer_;
  std::thread watcher_;
};

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// gRPC bounds neither the answers it queues for a peer that never reads nor
// the work its calls bring, and handlers wait for their answers to go out.
// Once the server's send side was full, its shutdown waited for gRPC: the
// final stop and the exit came 22 to 31 s after the signal. The stop must go
// out once the camera is free (no exchange is in progress here), and the
// process end within its 11 s.
TEST(FloodTest, NeverReadingClientHoldsUpNeitherTheFinalStopNorTheExit) {
  constexpr int kPort = 30211;
  // Far below the machine, twice the peaks of this case (up to 0.5 GB, 1 GB
  // under ASan): a guard, not a check.
  constexpr long kGuardKiB = 2L << 20;
  // The flood's time before the signal, short of the pan's auto-stop (2 s
  // at the soonest). One that comes first all the same is refused (below),
  // so the final stop is still due.
  constexpr auto kFloodBeforeSignal = milliseconds(1500);
  // The camera answers at once, so the final stop goes out at once (0.00 to
  // 0.02 s, under ASan too). One that waits for gRPC's shutdown goes out
  // only when the server gives up on it, 10 s after the signal.
  constexpr auto kStopBound = seconds(3);
  // The server's own bound from the signal to its exit, and a second for
  // the end of the process to show.
  constexpr auto kExitBound = seconds(12);
  // Waited beyond the bounds, so that a late stop and exit are measured.
  constexpr auto kMeasuredUpTo = seconds(60);
  simulator::FakeCamera camera("127.0.0.211", kUser, kPassword);
  // Every answer after the pan's refused, chosen before the server sees the
  // pan's: a failed auto-stop leaves the camera unknown, as good as moving.
  camera.set_observer([&camera](const simulator::RecordedRequest& r) {
    if (r.authenticated) {
      camera.set_override(testsupport::CameraAnswer("<Refused>busy</Refused>"));
    }
  });
  auto server = ListeningServer("127.0.0.211", kPort);
  ASSERT_NE(server, nullptr);
  const long idle = RssKiB(server->pid());
  bool state = false;
  ASSERT_TRUE(PanAnswered(*StubFor(kPort), kPosi, &state));
  ASSERT_TRUE(state);
  const auto panned = Clock::now();

  NeverReadingFlood flood(kPort, server->pid(), kGuardKiB);
  ASSERT_TRUE(flood.started());
  std::this_thread::sleep_until(panned + kFloodBeforeSignal);
  const long calls_by_signal = flood.calls();
  const bool sending_at_signal = flood.sending();
  const auto signalled = Clock::now();
  server->send_signal(SIGTERM);
  const auto status = server->wait(kMeasuredUpTo);
  const auto exit_after = Clock::now() - signalled;

  const auto requests = camera.authenticated_requests();
  const double stop_after =
      requests.size() >= 2 ? Seconds(requests.back().received - signalled) : -1;
  std::printf(
      "%ld calls sent by the signal (%.2f s after the pan, still sending: "
      "%s), %ld in all (guard reached: %s); VmRSS idle %ld, peak %ld KiB; "
      "stop %.2f s, exit %.1f s after the signal%s\n",
      calls_by_signal, Seconds(signalled - panned),
      sending_at_signal ? "yes" : "no", flood.calls(),
      flood.guard_reached() ? "yes" : "no", idle, flood.peak_kib(), stop_after,
      Seconds(exit_after), status ? "" : " (still running)");
  ASSERT_TRUE(status.has_value())
      << "no exit within " << kMeasuredUpTo.count() << " s of the signal";
  EXPECT_TRUE(status->exited) << "signal " << status->signal_number;
  EXPECT_EQ(status->code, 0);
  EXPECT_LE(Seconds(exit_after), Seconds(kExitBound));
  // The pan, refused auto-stops if any, the final stop last.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(IsMove(requests[0], 60, 0, 0)) << requests[0].body;
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_TRUE(IsMove(requests[i], 0, 0, 0)) << i << ": " << requests[i].body;
  }
  EXPECT_GT(requests.back().received, signalled) << "no final stop";
  EXPECT_LE(stop_after, Seconds(kStopBound));
}

TEST(FloodTest, IdleConnectionIsClosedAfterItsBound) {
  constexpr int kPort = 30192;
  simulator::FakeCamera camera("127.0.0.192", kUser, kPassword);
  auto server = ListeningServer("127.0.0.192", kPort);
  ASSERT_NE(server, nullptr);
  RawHttp2Client idle(kPort);
  ASSERT_TRUE(idle.WaitForSettings(seconds(10)));
  // Past the handshake only the idle bound closes it; without the bound it
  // stays open (gRPC's keepalive waits two hours).
  const auto start = Clock::now();
  EXPECT_FALSE(idle.WaitForEnd(milliseconds(kMaxConnectionIdleMs) - seconds(5)))
      << "closed before it was idle for long";
  EXPECT_TRUE(idle.WaitForEnd(seconds(35))) << "still open";
  std::printf("closed after %.1f s idle\n",
              std::chrono::duration<double>(Clock::now() - start).count());
}

}  // namespace

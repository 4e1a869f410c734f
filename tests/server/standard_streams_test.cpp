// The real server whose standard streams are closed at start, or whose
// output relay is killed: it loses lines at most, never a command, a stop
// or its exit, and its lines go nowhere they could do harm. Each case has
// its own camera address and port.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_camera.h"
#include "server_process.h"
#include "service_harness.h"
#include "unique_fd.h"

namespace {

using simulator::UniqueFd;
using std::chrono::milliseconds;
using testsupport::ChildProcess;
using testsupport::IsMove;
using testsupport::kPassword;
using testsupport::kUser;
using testsupport::PanAnswered;
using testsupport::Serving;
using testsupport::StartServer;
using testsupport::StubFor;

constexpr int kNega = 0;
constexpr int kPosi = 2;
// Waits end with the event; a sanitized start on a busy machine is slow.
constexpr milliseconds kProcessWait{30000};
constexpr char kMovePath[] = "/ISAPI/PTZCtrl/channels/1/continuous";

std::string Proc(pid_t pid, const std::string& rest) {
  return "/proc/" + std::to_string(pid) + "/" + rest;
}

// The server's output relay: its child named oskven_relay, or -1.
pid_t RelayOf(pid_t server) {
  std::ifstream children(
      Proc(server, "task/" + std::to_string(server) + "/children"));
  for (pid_t child; children >> child;) {
    std::ifstream comm(Proc(child, "comm"));
    std::string name;
    if (std::getline(comm, name) && name == "oskven_relay") return child;
  }
  return -1;
}

// What a descriptor of the process is: "/dev/null", "pipe:[N]",
// "socket:[N]", "anon_inode:[eventfd]"; "" when closed.
std::string Descriptor(pid_t pid, int fd) {
  std::error_code error;
  return std::filesystem::read_symlink(Proc(pid, "fd/" + std::to_string(fd)),
                                       error)
      .string();
}

bool HoldsDescriptor(pid_t pid, const std::string& what) {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(Proc(pid, "fd"), error)) {
    if (std::filesystem::read_symlink(entry.path(), error).string() == what) {
      return true;
    }
  }
  return false;
}

// SIGTERM, then the exit with status 0.
testing::AssertionResult EndsCleanlyOnSigterm(ChildProcess& server) {
  server.send_signal(SIGTERM);
  const auto status = server.wait(kProcessWait);
  if (!status) return testing::AssertionFailure() << "still running";
  if (!status->exited) {
    return testing::AssertionFailure()
           << "ended by signal " << status->signal_number;
  }
  if (status->code != 0) {
    return testing::AssertionFailure() << "exit status " << status->code;
  }
  return testing::AssertionSuccess();
}

simulator::Reply Refused() {
  return testsupport::CameraAnswer("<Refused>busy</Refused>");
}

std::vector<std::string> ServerArgs(const std::string& address, int port) {
  return {"-i", address, "-p", std::to_string(port),
          "-u", kUser,   "-k", kPassword};
}

// Started as `oskven_server ... 0<&- 1>&- 2>&-`. Closed, stdout or stderr
// would be the next descriptor opened, a client's or the camera's
// connection among them, and the lines written to it would go there. They
// go to /dev/null: stdout and stderr lead to the relay, whose own are
// /dev/null.
TEST(ClosedStandardStreams, LinesGoToDevNullAndNoConnectionGetsThem) {
  simulator::FakeCamera camera("127.0.0.233", kUser, kPassword);
  ChildProcess::Outputs closed;
  closed.stdin_closed = true;
  closed.stdout_fd = ChildProcess::Outputs::kClosed;
  closed.stderr_fd = ChildProcess::Outputs::kClosed;
  auto server = StartServer(ServerArgs("127.0.0.233", 30280), {}, closed);
  auto stub = StubFor(30280);
  ASSERT_TRUE(Serving(*stub));

  // An error line, then a pan's line, its auto-stop and the auto-stop's
  // line, each confirmed by a camera that got clean requests.
  camera.set_override(Refused());
  bool state = true;
  ASSERT_TRUE(PanAnswered(*stub, kPosi, &state));
  EXPECT_FALSE(state);
  camera.set_override(std::nullopt);
  ASSERT_TRUE(PanAnswered(*stub, kNega, &state));
  EXPECT_TRUE(state);
  ASSERT_TRUE(camera.wait_for_authenticated(3, kProcessWait));

  const pid_t pid = server->pid();
  const pid_t relay = RelayOf(pid);
  ASSERT_GT(relay, 0) << "no relay";
  for (const int fd : {1, 2}) {
    const std::string into = Descriptor(pid, fd);
    EXPECT_EQ(into.rfind("pipe:", 0), 0u) << fd << ": " << into;
    EXPECT_TRUE(HoldsDescriptor(relay, into)) << fd << ": " << into;
    EXPECT_EQ(Descriptor(relay, fd), "/dev/null") << fd;
  }

  EXPECT_TRUE(EndsCleanlyOnSigterm(*server));
  // Every request is one the server sends: a move, with its challenge.
  const auto requests = camera.authenticated_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(IsMove(requests[0], 60, 0, 0));
  EXPECT_TRUE(IsMove(requests[1], -60, 0, 0));
  EXPECT_TRUE(IsMove(requests[2], 0, 0, 0));
  for (const simulator::RecordedRequest& r : camera.requests()) {
    EXPECT_TRUE(IsMove(r, 60, 0, 0) || IsMove(r, -60, 0, 0) ||
                IsMove(r, 0, 0, 0) ||
                (r.method == "PUT" && r.path() == kMovePath && r.body.empty()))
        << r.method << " " << r.target << "\n"
        << r.body;
  }
}

// A relay killed from outside leaves the server writing into pipes nobody
// reads any more: each write fails (EPIPE) and must cost the line only.
TEST(KilledOutputRelay, ServerServesStopsAndExitsCleanly) {
  simulator::FakeCamera camera("127.0.0.234", kUser, kPassword);
  auto server = StartServer(ServerArgs("127.0.0.234", 30281));
  ASSERT_TRUE(server->wait_for_stdout("listening", kProcessWait))
      << server->stderr_text();
  const pid_t relay = RelayOf(server->pid());
  ASSERT_GT(relay, 0) << "no relay";
  // By a pidfd (glibc 2.36 declares its wrappers without C linkage): the
  // kill cannot hit another process, and the wait is for the exit itself.
  UniqueFd relay_fd(static_cast<int>(syscall(SYS_pidfd_open, relay, 0)));
  ASSERT_TRUE(relay_fd.valid());
  ASSERT_EQ(syscall(SYS_pidfd_send_signal, relay_fd.get(), SIGKILL, nullptr, 0),
            0);
  // Readable once it has exited, its pipes closed.
  pollfd exited{relay_fd.get(), POLLIN, 0};
  ASSERT_EQ(poll(&exited, 1, static_cast<int>(kProcessWait.count())), 1);

  // A confirmed pan and its line, the auto-stop and its line.
  auto stub = StubFor(30281);
  bool state = false;
  ASSERT_TRUE(PanAnswered(*stub, kPosi, &state));
  EXPECT_TRUE(state);
  ASSERT_TRUE(camera.wait_for_authenticated(2, kProcessWait)) << "no auto-stop";
  // Another, and a camera that refuses from then on, so that a final stop
  // is due whenever the signal comes.
  ASSERT_TRUE(PanAnswered(*stub, kNega, &state));
  EXPECT_TRUE(state);
  camera.set_override(Refused());
  const auto signalled = std::chrono::steady_clock::now();
  EXPECT_TRUE(EndsCleanlyOnSigterm(*server));

  const auto requests = camera.authenticated_requests();
  ASSERT_GE(requests.size(), 4u);
  EXPECT_TRUE(IsMove(requests[0], 60, 0, 0));
  EXPECT_TRUE(IsMove(requests[1], 0, 0, 0));
  EXPECT_TRUE(IsMove(requests[2], -60, 0, 0));
  // Refused auto-stops, if any came first, and the final stop last.
  for (size_t i = 3; i < requests.size(); ++i) {
    EXPECT_TRUE(IsMove(requests[i], 0, 0, 0)) << i;
  }
  EXPECT_GT(requests.back().received, signalled) << "no final stop";
}

}  // namespace

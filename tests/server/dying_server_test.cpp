// The real server ending badly: refused threads at start-up (an abort), a
// kill, a crash. What it wrote before it ended must reach its outputs all
// the same, and where its output relay cannot start it refuses to run. Each
// case has its own camera address, port and user id.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "fake_camera.h"
#include "output_text.h"
#include "refused_line.h"
#include "server_process.h"
#include "service_harness.h"
#include "unique_fd.h"

namespace {

using simulator::UniqueFd;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testsupport::ChildProcess;
using testsupport::FileText;
using testsupport::kPassword;
using testsupport::kUser;
using testsupport::PanAnswered;
using testsupport::StartServer;

constexpr int kNega = 0;
constexpr int kPosi = 2;
// Waits end with the event; a sanitized start on a busy machine is slow.
constexpr milliseconds kProcessWait{30000};

const char kRelayRefused[] =
    "[Error] Fail to start the output relay: Resource temporarily "
    "unavailable.\n";
const char kThreadRefused[] =
    "terminate called after throwing an instance of 'std::system_error'\n"
    "  what():  Resource temporarily unavailable\n";

std::string FirstLines() {
  return "[Info] Version 0.1.5\n[Info] Server init successfully.\n";
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The server and libvarnel copied where any user may run them, as a build
// tree need not be.
class RunnableCopy {
 public:
  RunnableCopy() {
    char pattern[] = "/tmp/oskven-copy-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    namespace fs = std::filesystem;
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    fs::copy_file(testsupport::kServerPath, dir_ / "oskven_server");
    fs::copy_file(VARNEL_LIBRARY_PATH, dir_ / VARNEL_SONAME);
  }
  ~RunnableCopy() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string server() const { return dir_ / "oskven_server"; }
  std::string library_dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

enum class Sink {
  kPipes,   // stdout and stderr each into a pipe of its own
  kMerged,  // both into one pipe, as with 2>&1
  kFile,    // both into one file
};

struct RefusalCase {
  const char* name;
  Sink sink;
  int uid;  // its own, for the process limit counts per user
  const char* address;
  int port;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ThreadRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// A process limit for an unprivileged user, raised one by one from 1: at
// first the relay cannot start (no fork, then no thread for it), and the
// server refuses to run; at the first limit that lets the relay start, the
// server's own first thread is refused, and it aborts. Its start lines and
// the runtime's last words reach every kind of output.
TEST_P(ThreadRefusalTest, LastLinesBeforeTheAbortGetOut) {
  const RefusalCase& c = GetParam();
  simulator::FakeCamera camera(c.address, kUser, kPassword);
  RunnableCopy copy;
  const std::string uid = std::to_string(c.uid);
  int refusals = 0;
  for (int limit = 1; limit <= 8; ++limit) {
    SCOPED_TRACE("process limit " + std::to_string(limit));
    UniqueFd file;
    ChildProcess::Outputs outputs;
    if (c.sink == Sink::kFile) {
      file = UniqueFd(memfd_create("output", MFD_CLOEXEC));
      ASSERT_TRUE(file.valid());
      outputs.stdout_fd = outputs.stderr_fd = file.get();
    } else if (c.sink == Sink::kMerged) {
      outputs.stderr_fd = ChildProcess::Outputs::kMergedIntoStdout;
    }
    ChildProcess server(
        {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid,
         "--clear-groups", "/usr/bin/prlimit",
         "--nproc=" + std::to_string(limit), copy.server(), "-i", c.address,
         "-p", std::to_string(c.port), "-u", kUser, "-k", kPassword},
        // The leak check at exit needs a thread the limit refuses.
        {"LD_LIBRARY_PATH=" + copy.library_dir(),
         "ASAN_OPTIONS=halt_on_error=1:detect_leaks=0"},
        outputs);
    const auto status = server.wait(kProcessWait);
    ASSERT_TRUE(status);
    std::string out = server.stdout_text();
    const std::string err = server.stderr_text();
    if (c.sink == Sink::kFile) {
      // The relay may still be passing the last lines on.
      const auto deadline = steady_clock::now() + kProcessWait;
      for (out = FileText(file.get());
           !EndsWith(out, kRelayRefused) && !EndsWith(out, kThreadRefused) &&
           steady_clock::now() < deadline;
           out = FileText(file.get())) {
        std::this_thread::sleep_for(milliseconds(10));
      }
    }
    const std::string& errors = c.sink == Sink::kPipes ? err : out;
    if (status->exited && status->code == 1 && errors == kRelayRefused) {
      EXPECT_EQ(c.sink == Sink::kPipes ? out : err, "");
      ++refusals;
      continue;
    }
    EXPECT_FALSE(status->exited);
    EXPECT_EQ(status->signal_number, SIGABRT);
    if (c.sink == Sink::kPipes) {
      EXPECT_EQ(out, FirstLines());
      EXPECT_EQ(err, kThreadRefused);
    } else {
      EXPECT_EQ(out, FirstLines() + kThreadRefused);
    }
    EXPECT_GE(refusals, 1) << "a fork refused must refuse to run";
    EXPECT_TRUE(camera.authenticated_requests().empty());
    return;
  }
  ADD_FAILURE() << "the relay never started";
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, ThreadRefusalTest,
    ::testing::Values(
        RefusalCase{"Pipes", Sink::kPipes, 61206, "127.0.0.206", 30226},
        RefusalCase{"Merged", Sink::kMerged, 61207, "127.0.0.207", 30227},
        RefusalCase{"File", Sink::kFile, 61208, "127.0.0.208", 30228}),
    testsupport::CaseName());

struct KillCase {
  const char* name;
  int signal_number;
  bool group;  // to the whole process group, as from a terminal
  const char* address;
  int port;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledServerTest : public ::testing::TestWithParam<KillCase> {};

// Lines wait for a stdout that is not read when the server is killed: they
// are out of the server already, so they still arrive once it is read.
TEST_P(KilledServerTest, LinesWaitingForTheOutputStillArrive) {
  const KillCase& c = GetParam();
  simulator::FakeCamera camera(c.address, kUser, kPassword);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  fcntl(write_end.get(), F_SETPIPE_SZ, 4096);
  ChildProcess::Outputs outputs;
  outputs.stdout_fd = write_end.get();
  outputs.own_group = c.group;
  // A crash or a quit dumps core: not here.
  auto server = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/prlimit", "--core=0",
                               testsupport::kServerPath, "-i", c.address, "-p",
                               std::to_string(c.port), "-u", kUser, "-k",
                               kPassword},
      std::vector<std::string>{}, outputs);
  write_end.reset();
  auto stub = testsupport::StubFor(c.port);
  ASSERT_TRUE(testsupport::Serving(*stub));
  // Far more than the pipe holds: about 11 KiB of lines.
  constexpr int kPans = 300;
  std::string expected = testsupport::StartLines(c.port);
  for (int i = 0; i < kPans; ++i) {
    bool state = false;
    ASSERT_TRUE(PanAnswered(*stub, i % 2 == 0 ? kNega : kPosi, &state)) << i;
    ASSERT_TRUE(state) << i;
    expected += i % 2 == 0 ? "[Info] oskPan: direction counterclockwise.\n"
                           : "[Info] oskPan: direction clockwise.\n";
  }

  if (c.group) {
    server->send_group_signal(c.signal_number);
  } else {
    server->send_signal(c.signal_number);
  }
  // Room for all of it at once, so that the relay's bound after the end
  // does not depend on how soon this test reads.
  fcntl(read_end.get(), F_SETPIPE_SZ, 1 << 20);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  std::string text;
  char buffer[65536];
  for (;;) {
    pollfd p{read_end.get(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(kProcessWait.count())) <= 0) break;
    const ssize_t n = read(read_end.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  // A crash report takes its time, and the watchdog runs on meanwhile.
  const std::string auto_stop = "[Info] No new command in 3s, auto stop.\n";
  if (EndsWith(text, auto_stop)) text.resize(text.size() - auto_stop.size());
  EXPECT_EQ(text, expected);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's report of the crash, to its last line.
  if (c.signal_number == SIGSEGV) {
    const std::string err = server->stderr_text();
    EXPECT_NE(err.find("ERROR: AddressSanitizer: SEGV"), std::string::npos)
        << err;
    EXPECT_NE(err.find("SUMMARY: AddressSanitizer: SEGV"), std::string::npos)
        << err;
    EXPECT_TRUE(EndsWith(err, "ABORTING\n")) << err;
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Signals, KilledServerTest,
    ::testing::Values(KillCase{"Kill", SIGKILL, false, "127.0.0.209", 30229},
                      KillCase{"Crash", SIGSEGV, false, "127.0.0.205", 30230},
                      // Ctrl-\ in the terminal.
                      KillCase{"Quit", SIGQUIT, true, "127.0.0.225", 30265}),
    testsupport::CaseName());

// The relay of a server, its child named oskven_relay; -1 if none.
pid_t RelayOf(pid_t server) {
  const std::string task = "/proc/" + std::to_string(server) + "/task/" +
                           std::to_string(server) + "/children";
  std::ifstream children(task);
  pid_t pid = -1;
  if (!(children >> pid)) return -1;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  return std::getline(comm, name) && name == "oskven_relay" ? pid : -1;
}

// A task's state letter (R, S, T, ...), from /proc/<pid>/task/<tid>/stat.
char TaskState(const std::string& task) {
  std::ifstream stat(task + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size()
             ? '?'
             : text[name_end + 2];
}

// Waits until a thread of pid sleeps in write(2, ...), which with its
// reader stopped means the pipe is full; false at the deadline.
bool WaitBlockedOnStderr(pid_t pid) {
  const auto deadline = steady_clock::now() + kProcessWait;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  while (steady_clock::now() < deadline) {
    std::error_code gone;
    for (const auto& task : std::filesystem::directory_iterator(tasks, gone)) {
      std::ifstream syscall(task.path() / "syscall");
      std::string number;
      std::string fd;
      if (syscall >> number >> fd && number == "1" && fd == "0x2" &&
          TaskState(task.path()) == 'S') {
        return true;
      }
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// Waits until the process is stopped; false at the deadline.
bool WaitStopped(pid_t pid) {
  const auto deadline = steady_clock::now() + kProcessWait;
  const std::string task = "/proc/" + std::to_string(pid);
  while (TaskState(task) != 'T') {
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// The relay stopped from outside (kill -STOP) while the server writes a
// line larger than its private pipe: the server waits mid-line and is
// killed there. What it wrote of the line, which has no end, still arrives
// once the relay goes on.
TEST(KilledMidLineTest, TheStartOfTheLineArrives) {
  simulator::FakeCamera camera("127.0.0.226", kUser, kPassword);
  auto server = StartServer(
      {"-i", "127.0.0.226", "-p", "30266", "-u", kUser, "-k", kPassword});
  auto stub = testsupport::StubFor(30266);
  ASSERT_TRUE(testsupport::Serving(*stub));
  ASSERT_TRUE(
      server->wait_for_stdout(testsupport::StartLines(30266), kProcessWait));
  const pid_t relay = RelayOf(server->pid());
  ASSERT_GT(relay, 0);
  ASSERT_EQ(kill(relay, SIGSTOP), 0);
  // However the test ends: the relay goes on, the server is gone, the call
  // has ended.
  struct Ending {
    pid_t relay;
    ChildProcess& server;
    std::thread call;
    ~Ending() {
      server.send_signal(SIGKILL);
      kill(relay, SIGCONT);
      if (call.joinable()) call.join();
    }
  } ending{relay, *server, {}};
  ASSERT_TRUE(WaitStopped(relay));

  const testsupport::LargestAnswer largest;
  camera.set_override(testsupport::CameraAnswer(largest.body));
  ending.call = std::thread([&stub] { PanAnswered(*stub, kPosi); });
  ASSERT_TRUE(WaitBlockedOnStderr(server->pid()));
  server->send_signal(SIGKILL);
  kill(relay, SIGCONT);
  ASSERT_TRUE(server->wait(kProcessWait));

  const std::string err = server->stderr_text();
  const std::string line = testsupport::RefusedLine(largest.printed);
  // At least a full pipe's smallest size, and never all of it.
  EXPECT_GE(err.size(), 4096u);
  EXPECT_LT(err.size(), line.size());
  EXPECT_TRUE(line.compare(0, err.size(), err) == 0)
      << "not the line's start: " << err.substr(0, 120);
}

}  // namespace

// The real server with its output into pipes that nobody reads, or whose
// reader has gone: commands, the auto-stop, the final stop and the exit
// must go on as if the output were read. And into outputs of every kind,
// read: every line arrives whole and in order. Each case has its own camera
// address and port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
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
using testsupport::IsMove;
using testsupport::kPassword;
using testsupport::kUser;
using testsupport::Mismatch;
using testsupport::PanAnswered;
using testsupport::Serving;
using testsupport::StartServer;
using testsupport::StubFor;

constexpr int kNega = 0;
constexpr int kStop = 1;
constexpr int kPosi = 2;
// Waits end with the event; a sanitized start on a busy machine is slow.
constexpr milliseconds kProcessWait{30000};
// From the signal: 5 s for an exchange, 5 s for the final stop, the rest;
// output that held the server up kept it from ending at all.
constexpr milliseconds kExitBound{13000};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A pipe of the usual size (64 KiB).
Pipe OpenPipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A pipe of the smallest size, so that a few lines fill it.
Pipe SmallPipe() {
  Pipe pipe = OpenPipe();
  if (pipe.write.valid()) fcntl(pipe.write.get(), F_SETPIPE_SZ, 4096);
  return pipe;
}

// The server with the streams named into the pipe's write end, which only
// the server holds from then on, and a stub on it once it answers.
struct PipedServer {
  std::unique_ptr<ChildProcess> process;
  std::unique_ptr<oskentry::OskvenEntry::Stub> stub;
};

PipedServer StartPiped(const std::string& address, int port, Pipe& pipe,
                       bool into_stdout, bool into_stderr,
                       std::vector<std::string> env = {}) {
  ChildProcess::Outputs outputs;
  if (into_stdout) outputs.stdout_fd = pipe.write.get();
  if (into_stderr) outputs.stderr_fd = pipe.write.get();
  PipedServer server;
  server.process = StartServer(
      {"-i", address, "-p", std::to_string(port), "-u", kUser, "-k", kPassword},
      std::move(env), outputs);
  pipe.write.reset();
  server.stub = StubFor(port);
  if (!Serving(*server.stub)) server.process.reset();
  return server;
}

// The server's environment without ThreadSanitizer's sleep of 1 s in every
// exit, the relay's too, which cases timing the exit must not count.
std::vector<std::string> NoSleepAtExit() {
  const char* options = std::getenv("TSAN_OPTIONS");
  return {std::string("TSAN_OPTIONS=") + (options ? options : "") +
          ":atexit_sleep_ms=0"};
}

// An answer that the camera library reports with an error line carrying the
// whole body (a status other than "OK").
simulator::Reply Refused(const std::string& body) {
  return testsupport::CameraAnswer("<Refused>" + body + "</Refused>");
}

struct StallCase {
  const char* name;
  bool stderr_too;  // both into the one pipe, as with 2>&1
  const char* address;
  int port;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StalledOutputTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(StalledOutputTest, NeverHoldsUpTheCameraTheAutoStopOrTheExit) {
  const StallCase& c = GetParam();
  simulator::FakeCamera camera(c.address, kUser, kPassword);
  Pipe stalled = SmallPipe();
  ASSERT_TRUE(stalled.read.valid());
  auto [server, stub] =
      StartPiped(c.address, c.port, stalled, true, c.stderr_too);
  ASSERT_TRUE(server);

  // Each refused pan prints a line on stdout and a 2 KiB error line on
  // stderr: far more than the pipe holds, and nothing reads it.
  constexpr int kFlood = 300;
  camera.set_override(Refused(std::string(2048, 'r')));
  for (int i = 0; i < kFlood; ++i) {
    ASSERT_TRUE(PanAnswered(*stub, i % 2 == 0 ? kNega : kPosi)) << i;
  }
  camera.set_override(std::nullopt);
  bool state = false;
  ASSERT_TRUE(PanAnswered(*stub, kPosi, &state));
  EXPECT_TRUE(state);
  ASSERT_TRUE(PanAnswered(*stub, kStop, &state));
  EXPECT_TRUE(state);
  // The auto-stop, whose line goes nowhere either.
  ASSERT_TRUE(camera.wait_for_authenticated(kFlood + 3, kProcessWait));
  ASSERT_TRUE(PanAnswered(*stub, kPosi, &state));
  EXPECT_TRUE(state);

  const auto signalled = steady_clock::now();
  server->send_signal(SIGTERM);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  EXPECT_LT(steady_clock::now() - signalled, kExitBound);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);

  const auto requests = camera.authenticated_requests();
  ASSERT_EQ(requests.size(), static_cast<size_t>(kFlood + 5));
  EXPECT_TRUE(IsMove(requests[kFlood], 60, 0, 0));
  EXPECT_TRUE(IsMove(requests[kFlood + 1], 0, 0, 0));
  EXPECT_TRUE(IsMove(requests[kFlood + 2], 0, 0, 0));
  EXPECT_TRUE(IsMove(requests[kFlood + 3], 60, 0, 0));
  EXPECT_TRUE(IsMove(requests[kFlood + 4], 0, 0, 0)) << "no final stop";
  if (!c.stderr_too) {
    // A stalled stdout holds up no error line either.
    const std::string err = server->stderr_text();
    size_t lines = 0;
    for (size_t at = err.find("[Error] [set_ptz_ctrl]");
         at != std::string::npos;
         at = err.find("[Error] [set_ptz_ctrl]", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, static_cast<size_t>(kFlood));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, StalledOutputTest,
    ::testing::Values(StallCase{"Stdout", false, "127.0.0.176", 30176},
                      StallCase{"StdoutAndStderr", true, "127.0.0.177", 30177}),
    testsupport::CaseName());

// As with `oskven_server ... | head -c 60` once head has gone.
TEST(ClosedOutputTest, ReaderGoneNeverEndsTheServer) {
  simulator::FakeCamera camera("127.0.0.178", kUser, kPassword);
  Pipe closed = SmallPipe();
  ASSERT_TRUE(closed.read.valid());
  closed.read.reset();
  auto [server, stub] = StartPiped("127.0.0.178", 30178, closed, true, false);
  ASSERT_TRUE(server);

  bool state = false;
  ASSERT_TRUE(PanAnswered(*stub, kPosi, &state));
  EXPECT_TRUE(state);
  ASSERT_TRUE(camera.wait_for_authenticated(2, kProcessWait));
  ASSERT_TRUE(PanAnswered(*stub, kPosi, &state));
  EXPECT_TRUE(state);
  server->send_signal(SIGTERM);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited) << "signal " << status->signal_number;
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(server->stderr_text(), "");

  const auto requests = camera.authenticated_requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_TRUE(IsMove(requests[1], 0, 0, 0)) << "no auto-stop";
  EXPECT_TRUE(IsMove(requests[3], 0, 0, 0)) << "no final stop";
}

// Reads the pipe until its text ends with the suffix (or the deadline).
bool ReadUntil(int fd, std::string& text, const std::string& suffix) {
  const auto deadline = steady_clock::now() + kProcessWait;
  char buffer[65536];
  while (text.size() < suffix.size() ||
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) !=
             0) {
    const auto left = std::chrono::duration_cast<milliseconds>(
        deadline - steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    text.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos;
       end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The line that counts dropped lines, and its count.
bool DroppedNotice(const std::string& line, size_t* count) {
  const std::string head = "[Info] ";
  const std::string tail = " dropped while the output was not read.\n";
  if (line.size() <= head.size() + tail.size() || line.rfind(head, 0) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::string middle =
      line.substr(head.size(), line.size() - head.size() - tail.size());
  const size_t digits = middle.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string::npos) return false;
  *count = std::stoul(middle.substr(0, digits));
  return middle.substr(digits) == (*count == 1 ? " line" : " lines");
}

// More error text than the server keeps waiting (1 MiB) while stderr is not
// read: the oldest lines go, whole, and once stderr is read again a line
// says how many, in their place. Lines the relay reads only once the test
// reads may cost more drops, each counted where they happened.
TEST(StalledOutputDropTest, OldestLinesAreDroppedAndCounted) {
  simulator::FakeCamera camera("127.0.0.179", kUser, kPassword);
  Pipe stalled = SmallPipe();
  ASSERT_TRUE(stalled.read.valid());
  auto [server, stub] = StartPiped("127.0.0.179", 30179, stalled, false, true);
  ASSERT_TRUE(server);

  // Of 3 KiB each, 2.4 MB: more than the private pipe (1 MiB), the lines
  // kept waiting (1 MiB) and the stalled pipe hold together, so lines go
  // however late the relay reads them.
  constexpr int kErrors = 800;
  std::vector<std::string> expected;
  for (int i = 0; i < kErrors; ++i) {
    const std::string body = "<Refused>#" + std::to_string(i) + "#" +
                             std::string(3000, 'r') + "</Refused>";
    camera.set_override(testsupport::CameraAnswer(body));
    ASSERT_TRUE(PanAnswered(*stub, kPosi)) << i;
    expected.push_back(
        "\033[31m[Error] [set_ptz_ctrl] Fail to get node name in xml, "
        "response data: " +
        body + ".\n");
    expected.push_back("\033[0m\n");
  }

  std::string text;
  ASSERT_TRUE(ReadUntil(stalled.read.get(), text,
                        expected[expected.size() - 2] + expected.back()));
  server->send_signal(SIGTERM);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);

  // Each line read is the next one expected, whole, or a notice standing
  // just where the lines it counts are missing; nothing else.
  const std::vector<std::string> lines = Lines(text);
  size_t next = 0;  // the expected line due
  size_t notices = 0;
  size_t kept = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t dropped = 0;
    if (DroppedNotice(lines[i], &dropped)) {
      ++notices;
      ASSERT_GT(dropped, 0u) << "line " << i;
      ASSERT_LE(dropped, expected.size() - next) << "line " << i;
      next += dropped;
      continue;
    }
    ASSERT_LT(next, expected.size()) << "line " << i << " is one too many";
    // Not ASSERT_EQ: the lines are 3 KiB long.
    ASSERT_TRUE(lines[i] == expected[next])
        << "line " << i << " is not expected line " << next << ": "
        << lines[i].substr(0, 120);
    ++next;
    ++kept;
  }
  EXPECT_GE(notices, 1u) << "nothing dropped";
  // Every expected line kept or counted, up to the last.
  EXPECT_EQ(next, expected.size()) << kept << " kept";
}

// Everything left to read on fd until its end (or the deadline).
std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  const auto deadline = steady_clock::now() + kProcessWait;
  while (steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;  // a terminal's master reads EIO once all is read
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Where the server's output goes, made and read back by the test.
enum class Sink {
  kFile,          // both streams into one regular file, as with >log 2>&1
  kSocket,        // stdout into a stream socket, as under systemd's journal
  kTerminal,      // both streams on a terminal
  kClosed,        // stdout closed, as with >&-
  kClosedStderr,  // stderr closed, as with 2>&-
};

struct SinkCase {
  const char* name;
  Sink sink;
  const char* address;
  int port;
};

void PrintTo(const SinkCase& c, std::ostream* os) { *os << c.name; }

class OutputKindTest : public ::testing::TestWithParam<SinkCase> {};

TEST_P(OutputKindTest, LinesArriveWholeAndInOrder) {
  const SinkCase& c = GetParam();
  simulator::FakeCamera camera(c.address, kUser, kPassword);
  UniqueFd ours;    // what the test reads
  UniqueFd theirs;  // what the server gets
  ChildProcess::Outputs outputs;
  switch (c.sink) {
    case Sink::kFile:
      ours = UniqueFd(memfd_create("output", MFD_CLOEXEC));
      theirs = UniqueFd(dup(ours.get()));
      outputs.stdout_fd = outputs.stderr_fd = theirs.get();
      break;
    case Sink::kSocket: {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      ours = UniqueFd(pair[0]);
      theirs = UniqueFd(pair[1]);
      outputs.stdout_fd = theirs.get();
      break;
    }
    case Sink::kTerminal: {
      ours = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
      ASSERT_TRUE(ours.valid());
      ASSERT_EQ(grantpt(ours.get()), 0);
      ASSERT_EQ(unlockpt(ours.get()), 0);
      theirs =
          UniqueFd(open(ptsname(ours.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
      ASSERT_TRUE(theirs.valid());
      termios raw{};
      tcgetattr(theirs.get(), &raw);
      cfmakeraw(&raw);  // no "\r\n" for "\n"
      tcsetattr(theirs.get(), TCSANOW, &raw);
      outputs.stdout_fd = outputs.stderr_fd = theirs.get();
      break;
    }
    case Sink::kClosed:
      outputs.stdout_fd = ChildProcess::Outputs::kClosed;
      break;
    case Sink::kClosedStderr:
      outputs.stderr_fd = ChildProcess::Outputs::kClosed;
      break;
  }
  const bool closed = c.sink == Sink::kClosed || c.sink == Sink::kClosedStderr;
  ASSERT_TRUE(closed || (ours.valid() && theirs.valid()));
  auto server = StartServer({"-i", c.address, "-p", std::to_string(c.port),
                             "-u", kUser, "-k", kPassword},
                            {}, outputs);
  theirs.reset();
  auto stub = StubFor(c.port);
  ASSERT_TRUE(Serving(*stub));

  // A refused pan (its error line on stderr, then its line on stdout), then
  // the same pan confirmed.
  camera.set_override(Refused("busy"));
  ASSERT_TRUE(PanAnswered(*stub, kPosi));
  camera.set_override(std::nullopt);
  bool state = false;
  ASSERT_TRUE(PanAnswered(*stub, kPosi, &state));
  EXPECT_TRUE(state);
  server->send_signal(SIGTERM);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);

  const std::string error_line =
      "\033[31m[Error] [set_ptz_ctrl] Fail to get node name in xml, response "
      "data: <Refused>busy</Refused>.\n\033[0m\n";
  const std::string pan_line = "[Info] oskPan: direction clockwise.\n";
  const std::string start = testsupport::StartLines(c.port);
  switch (c.sink) {
    case Sink::kFile: {
      std::string text(65536, '\0');
      const ssize_t n = pread(ours.get(), text.data(), text.size(), 0);
      ASSERT_GE(n, 0);
      text.resize(static_cast<size_t>(n));
      EXPECT_EQ(text, start + error_line + pan_line + pan_line);
      break;
    }
    case Sink::kTerminal:
      EXPECT_EQ(ReadToEnd(ours.get()),
                start + error_line + pan_line + pan_line);
      break;
    case Sink::kSocket:
      EXPECT_EQ(ReadToEnd(ours.get()), start + pan_line + pan_line);
      EXPECT_EQ(server->stderr_text(), error_line);
      break;
    case Sink::kClosed:
      // Nothing of stdout turns up anywhere else.
      EXPECT_EQ(server->stderr_text(), error_line);
      break;
    case Sink::kClosedStderr:
      // Nor of stderr; and stdout, from the first line to the last.
      EXPECT_EQ(server->stdout_text(), start + pan_line + pan_line);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, OutputKindTest,
    ::testing::Values(
        SinkCase{"File", Sink::kFile, "127.0.0.180", 30180},
        SinkCase{"Socket", Sink::kSocket, "127.0.0.181", 30181},
        SinkCase{"Terminal", Sink::kTerminal, "127.0.0.182", 30182},
        SinkCase{"Closed", Sink::kClosed, "127.0.0.183", 30183},
        SinkCase{"ClosedStderr", Sink::kClosedStderr, "127.0.0.195", 30195}),
    testsupport::CaseName());

// A line far beyond what the relay keeps waiting, read as it comes: whole,
// and apart from the next one.
TEST(HugeLineTest, PassesWholeToAReader) {
  simulator::FakeCamera camera("127.0.0.196", kUser, kPassword);
  auto server = StartServer(
      {"-i", "127.0.0.196", "-p", "30196", "-u", kUser, "-k", kPassword});
  auto stub = StubFor(30196);
  ASSERT_TRUE(Serving(*stub));
  const testsupport::LargestAnswer largest;
  camera.set_override(testsupport::CameraAnswer(largest.body));
  ASSERT_TRUE(PanAnswered(*stub, kPosi));
  camera.set_override(Refused("busy"));
  ASSERT_TRUE(PanAnswered(*stub, kNega));
  camera.set_override(std::nullopt);  // for the final stop
  // Before the exit, whose drain has a bound of its own: a slow reader
  // takes a while for 4 MiB.
  EXPECT_TRUE(server->wait_for_stderr("<Refused>busy</Refused>.\n\033[0m\n",
                                      kProcessWait));
  server->send_signal(SIGTERM);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);

  const std::string expected =
      testsupport::RefusedLine(largest.printed) +
      testsupport::RefusedLine("<Refused>busy</Refused>");
  const std::string err = server->stderr_text();
  EXPECT_EQ(err.size(), expected.size());
  const size_t end = err.find("</a>");
  EXPECT_TRUE(err == expected)
      << "the lines arrived torn or glued; after the long one: "
      << (end == std::string::npos ? "nothing" : err.substr(end));
}

// Outputs whose writes fail: a device that is always full, a file system
// that fills up and frees again, a file past its size limit. Each costs
// lines, never a camera call, the auto-stop, the final stop or the exit.
enum class Failing {
  kDevFull,
  kFullFileSystem,
  kSizeLimit,
};

struct FailingCase {
  const char* name;
  Failing sink;
  const char* address;
  int port;
};

void PrintTo(const FailingCase& c, std::ostream* os) { *os << c.name; }

class FailingSinkTest : public ::testing::TestWithParam<FailingCase> {};

// A temporary directory, empty; gone with the object.
struct TempDir {
  std::string path;
  TempDir() {
    char pattern[] = "/tmp/oskven-fs-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~TempDir() {
    if (!path.empty()) rmdir(path.c_str());
  }
};

// The line that counts n dropped lines.
std::string Notice(size_t n) {
  return "[Info] " + std::to_string(n) + (n == 1 ? " line" : " lines") +
         " dropped while the output was not read.\n";
}

// The lines from `from` on, as one text.
std::string Join(const std::vector<std::string>& lines, size_t from) {
  std::string text;
  for (size_t i = from; i < lines.size(); ++i) text += lines[i];
  return text;
}

// Reads a file that lost lines and takes them again until it holds `lead`,
// a notice (its count goes to lost), then the lines after those it counts,
// maybe followed by `late`; or until it cannot come to hold that, or the
// deadline. Returns what followed `lead`.
std::string ReadAfterLoss(int fd, const std::string& lead,
                          const std::vector<std::string>& lines,
                          const std::string& late, size_t* lost) {
  *lost = 0;
  const auto deadline = steady_clock::now() + kProcessWait;
  for (;;) {
    std::string text = FileText(fd);
    if (text.size() >= lead.size()) {
      if (text.compare(0, lead.size(), lead) != 0) return text;
      text.erase(0, lead.size());
    }
    const size_t end = text.find('\n');
    if (end != std::string::npos) {
      size_t n = 0;
      if (!DroppedNotice(text.substr(0, end + 1), &n) || n > lines.size()) {
        return text;
      }
      *lost = n;
      const std::string whole = Notice(n) + Join(lines, n);
      if (text == whole || text == whole + late) return text;
      // Still being written, or astray.
      if ((whole + late).compare(0, text.size(), text) != 0) return text;
    }
    if (steady_clock::now() >= deadline) return text;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

TEST_P(FailingSinkTest, CostsLinesOnly) {
  const FailingCase& c = GetParam();
  simulator::FakeCamera camera(c.address, kUser, kPassword);
  std::vector<std::string> args{testsupport::kServerPath,
                                "-i",
                                c.address,
                                "-p",
                                std::to_string(c.port),
                                "-u",
                                kUser,
                                "-k",
                                kPassword};
  constexpr long kSizeLimit = 4096;
  UniqueFd file;
  TempDir mount_point;
  ChildProcess::Outputs outputs;
  switch (c.sink) {
    case Failing::kDevFull:
      file = UniqueFd(open("/dev/full", O_WRONLY | O_CLOEXEC));
      outputs.stdout_fd = outputs.stderr_fd = file.get();
      break;
    case Failing::kSizeLimit:
      file = UniqueFd(memfd_create("output", MFD_CLOEXEC));
      // As with >>log: once emptied, the file takes lines from its start,
      // where the relay's own offset would stay past the limit.
      ASSERT_EQ(fcntl(file.get(), F_SETFL, O_APPEND), 0);
      outputs.stdout_fd = outputs.stderr_fd = file.get();
      args.insert(args.begin(), {"/usr/bin/prlimit",
                                 "--fsize=" + std::to_string(kSizeLimit)});
      break;
    case Failing::kFullFileSystem: {
      // A small file system of the server's own, full before it starts.
      ASSERT_FALSE(mount_point.path.empty());
      const std::string script =
          "mount -t tmpfs -o size=64k tmpfs \"$0\" || exit 99; "
          "head -c 1M /dev/zero >\"$0/filler\"; "
          "exec \"$@\" >\"$0/log\" 2>&1";
      args.insert(args.begin(), {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                                 script, mount_point.path});
      break;
    }
  }
  ASSERT_TRUE(c.sink == Failing::kFullFileSystem || file.valid());
  ChildProcess server(args, {}, outputs);
  auto stub = StubFor(c.port);
  ASSERT_TRUE(Serving(*stub));
  // Seen from inside the server's own mount namespace.
  const std::string inside =
      "/proc/" + std::to_string(server.pid()) + "/root" + mount_point.path;

  // Its error line alone is beyond the size limit.
  const std::string refused(2 * kSizeLimit, 'r');
  camera.set_override(Refused(refused));
  ASSERT_TRUE(PanAnswered(*stub, kPosi));
  camera.set_override(std::nullopt);
  bool state = false;
  ASSERT_TRUE(PanAnswered(*stub, kPosi, &state));
  EXPECT_TRUE(state);
  ASSERT_TRUE(camera.wait_for_authenticated(3, kProcessWait));
  EXPECT_TRUE(IsMove(camera.authenticated_requests()[2], 0, 0, 0))
      << "no auto-stop";

  // Every line the server writes, in order.
  const std::string pan_line = "[Info] oskPan: direction clockwise.\n";
  const std::string auto_stop = "[Info] No new command in 3s, auto stop.\n";
  std::vector<std::string> lines = Lines(testsupport::StartLines(c.port));
  constexpr size_t kStartLines = 3;
  ASSERT_EQ(lines.size(), kStartLines);
  lines.push_back(
      "\033[31m[Error] [set_ptz_ctrl] Fail to get node name in xml, "
      "response data: <Refused>" +
      refused + "</Refused>.\n");
  lines.push_back("\033[0m\n");
  lines.push_back(pan_line);   // the refused pan's
  lines.push_back(pan_line);   // the confirmed one's
  lines.push_back(auto_stop);  // its auto-stop's
  lines.push_back(pan_line);   // the last pan's, below

  // The output takes lines again: the file system has room once more; the
  // file past its limit is emptied, and with it what fitted.
  size_t gone = 0;
  UniqueFd log;
  if (c.sink == Failing::kFullFileSystem) {
    // Open before the server ends, and with it its mount namespace.
    log = UniqueFd(open((inside + "/log").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(log.valid());
    ASSERT_EQ(unlink((inside + "/filler").c_str()), 0);
  }
  if (c.sink == Failing::kSizeLimit) {
    // The start lines whole, the error line torn at the limit.
    const std::string fitted = Join(lines, 0).substr(0, kSizeLimit);
    const auto deadline = steady_clock::now() + kProcessWait;
    std::string text;
    while ((text = FileText(file.get())).size() < fitted.size() &&
           steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(text, fitted);
    ASSERT_EQ(ftruncate(file.get(), 0), 0);
    log = UniqueFd(dup(file.get()));
    gone = kStartLines;
  }
  ASSERT_TRUE(PanAnswered(*stub, kPosi, &state));
  EXPECT_TRUE(state);
  if (log.valid()) {
    // A line says how many were lost (a torn one among them); then every
    // line after those, whole and in order. With the lines gone before,
    // that is all of them: none lost uncounted.
    const std::vector<std::string> after(lines.begin() + gone, lines.end());
    // After a torn line, the relay ends it before its notice: here the
    // file was emptied since.
    const std::string lead = c.sink == Failing::kSizeLimit ? "\n" : "";
    size_t lost = 0;
    std::string text = ReadAfterLoss(log.get(), lead, after, auto_stop, &lost);
    EXPECT_GE(lost, 1u) << "no notice";
    const std::string expected =
        (lost > 0 ? Notice(lost) : "") + Join(after, lost);
    // The last pan's own auto-stop, when this test ran slowly.
    if (text == expected + auto_stop) text.resize(expected.size());
    EXPECT_EQ(text, expected);
  }

  const auto signalled = steady_clock::now();
  server.send_signal(SIGTERM);
  const auto status = server.wait(kProcessWait);
  ASSERT_TRUE(status);
  EXPECT_LT(steady_clock::now() - signalled, kExitBound);
  EXPECT_TRUE(status->exited) << "signal " << status->signal_number;
  EXPECT_EQ(status->code, 0);
  const auto requests = camera.authenticated_requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_TRUE(IsMove(requests[3], 60, 0, 0));
  EXPECT_TRUE(IsMove(requests[4], 0, 0, 0)) << "no final stop";
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, FailingSinkTest,
    ::testing::Values(
        FailingCase{"DevFull", Failing::kDevFull, "127.0.0.197", 30197},
        FailingCase{"FullFileSystem", Failing::kFullFileSystem, "127.0.0.198",
                    30198},
        FailingCase{"SizeLimit", Failing::kSizeLimit, "127.0.0.199", 30199}),
    testsupport::CaseName());

// Strips one auto-stop line off the end, which a slow run may bring.
void DropLateAutoStop(std::string& text) {
  const std::string auto_stop = "[Info] No new command in 3s, auto stop.\n";
  if (text.size() >= auto_stop.size() &&
      text.compare(text.size() - auto_stop.size(), auto_stop.size(),
                   auto_stop) == 0) {
    text.resize(text.size() - auto_stop.size());
  }
}

struct BurstCase {
  const char* name;
  bool file;  // both streams into one regular file; else each into a pipe
  const char* address;
  int port;
};

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class BurstTest : public ::testing::TestWithParam<BurstCase> {};

// Commands refused one after another with answers of 40,000 rows (960 KB
// printed, the rows' line breaks escaped in one error line each), into
// outputs that take what they are given: every row arrives, none dropped.
TEST_P(BurstTest, EveryRowOfEveryAnswerArrives) {
  const BurstCase& c = GetParam();
  simulator::FakeCamera camera(c.address, kUser, kPassword);
  UniqueFd file;
  ChildProcess::Outputs outputs;
  if (c.file) {
    file = UniqueFd(memfd_create("output", MFD_CLOEXEC));
    ASSERT_TRUE(file.valid());
    outputs.stdout_fd = outputs.stderr_fd = file.get();
  }
  auto server = StartServer({"-i", c.address, "-p", std::to_string(c.port),
                             "-u", kUser, "-k", kPassword},
                            {}, outputs);
  auto stub = StubFor(c.port);
  ASSERT_TRUE(Serving(*stub));

  constexpr int kCommands = 16;
  constexpr int kRows = 40000;
  const std::string pan_line = "[Info] oskPan: direction clockwise.\n";
  std::string out = testsupport::StartLines(c.port);
  std::string err;
  for (int i = 0; i < kCommands; ++i) {
    std::string rows;
    std::string printed;
    char row[32];
    for (int r = 0; r < kRows; ++r) {
      std::snprintf(row, sizeof row, "command %02d row %05d", i, r);
      rows += row + std::string("\n");
      printed += row + std::string("\\x0a");
    }
    camera.set_override(Refused(rows));
    ASSERT_TRUE(PanAnswered(*stub, kPosi)) << i;
    (c.file ? out : err) +=
        testsupport::RefusedLine("<Refused>" + printed + "</Refused>");
    out += pan_line;
  }
  camera.set_override(std::nullopt);  // for the final stop
  server->send_signal(SIGTERM);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);

  std::string text = c.file ? FileText(file.get()) : server->stdout_text();
  DropLateAutoStop(text);
  // Not EXPECT_EQ: the texts are 15 MB.
  EXPECT_TRUE(text == out) << Mismatch(text, out);
  if (!c.file) {
    EXPECT_TRUE(server->stderr_text() == err)
        << Mismatch(server->stderr_text(), err);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, BurstTest,
    ::testing::Values(BurstCase{"File", true, "127.0.0.220", 30260},
                      BurstCase{"Pipes", false, "127.0.0.221", 30261}),
    testsupport::CaseName());

// Error lines within the bound (1 MiB), written while the output is not
// read, all wait for it, however long it stalls: none is dropped.
TEST(StalledOutputBoundTest, LinesWithinTheBoundAllArrive) {
  simulator::FakeCamera camera("127.0.0.222", kUser, kPassword);
  Pipe stalled = SmallPipe();
  ASSERT_TRUE(stalled.read.valid());
  auto [server, stub] = StartPiped("127.0.0.222", 30262, stalled, true, true);
  ASSERT_TRUE(server);

  // Of 3 KiB each, 300 KB.
  constexpr int kErrors = 100;
  const std::string pan_line = "[Info] oskPan: direction clockwise.\n";
  std::string expected = testsupport::StartLines(30262);
  for (int i = 0; i < kErrors; ++i) {
    const std::string body = "<Refused>#" + std::to_string(i) + "#" +
                             std::string(3000, 'r') + "</Refused>";
    camera.set_override(testsupport::CameraAnswer(body));
    ASSERT_TRUE(PanAnswered(*stub, kPosi)) << i;
    expected += testsupport::RefusedLine(body) + pan_line;
  }
  camera.set_override(std::nullopt);
  // Lines that come long after the output stalled: a smaller bound would
  // cut what waits at these.
  ASSERT_TRUE(camera.wait_for_authenticated(kErrors + 1, kProcessWait));
  bool state = false;
  ASSERT_TRUE(PanAnswered(*stub, kPosi, &state));
  EXPECT_TRUE(state);
  expected += "[Info] No new command in 3s, auto stop.\n" + pan_line;

  std::string text;
  EXPECT_TRUE(ReadUntil(stalled.read.get(), text, "stop.\n" + pan_line));
  EXPECT_TRUE(text == expected) << Mismatch(text, expected);
}

// With stdout never read and nothing moving, output still waiting costs the
// exit 1 s at most (kDrain): the process ends soon after the signal.
TEST(StalledOutputExitTest, EndsWithinTheDrainOfTheSignal) {
  simulator::FakeCamera camera("127.0.0.223", kUser, kPassword);
  Pipe stalled = SmallPipe();
  ASSERT_TRUE(stalled.read.valid());
  auto [server, stub] =
      StartPiped("127.0.0.223", 30263, stalled, true, false, NoSleepAtExit());
  ASSERT_TRUE(server);
  // Far more than the pipe holds: about 11 KiB of lines.
  bool state = false;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(PanAnswered(*stub, i % 2 == 0 ? kNega : kPosi, &state)) << i;
  }
  ASSERT_TRUE(PanAnswered(*stub, kStop, &state));
  ASSERT_TRUE(state);

  const auto signalled = steady_clock::now();
  server->send_signal(SIGTERM);
  const auto status = server->wait(kProcessWait);
  const auto took =
      std::chrono::duration_cast<milliseconds>(steady_clock::now() - signalled)
          .count();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  // 1.5 s: the RPC server's 0.5 s and the drain's 1 s; a drain of 5 s would
  // take 5.5 s.
  EXPECT_LT(took, 3000) << "ms from the signal to the end";
  EXPECT_EQ(camera.authenticated_requests().size(), 301u) << "a final stop";
}

// Everything from fd until its end (or the deadline), read as a slow but
// steady reader (a log shipper) takes it: 64 KiB a millisecond at most,
// however the reads split it.
std::string ReadSteadily(int fd) {
  std::string text;
  std::vector<char> buffer(65536);
  const auto deadline = steady_clock::now() + kProcessWait;
  auto due = steady_clock::now();
  while (steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    text.append(buffer.data(), static_cast<size_t>(n));
    due = std::max(due, steady_clock::now()) +
          std::chrono::microseconds(n * 1000 / 65536);
    std::this_thread::sleep_until(due);
  }
  return text;
}

// Waits until the child has ended, leaving it to be reaped; false at the
// deadline.
bool WaitEnded(pid_t pid) {
  const auto deadline = steady_clock::now() + kProcessWait;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      return false;
    }
    if (info.si_pid == pid) return true;
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
}

// At a normal exit the server waits for its relay, so the output is
// complete once the process has ended: into a pipe read steadily, the final
// stop's error line, the largest there is and the last, takes the relay
// some 70 ms, yet when the server has ended, nothing more is on its way.
TEST(CompleteOutputTest, NothingIsOnItsWayOnceTheServerHasEnded) {
  simulator::FakeCamera camera("127.0.0.224", kUser, kPassword);
  Pipe output = OpenPipe();
  ASSERT_TRUE(output.read.valid());
  auto reader = std::async(std::launch::async, ReadSteadily, output.read.get());
  auto [server, stub] =
      StartPiped("127.0.0.224", 30264, output, true, true, NoSleepAtExit());
  ASSERT_TRUE(server);
  bool state = false;
  ASSERT_TRUE(PanAnswered(*stub, kPosi, &state));
  ASSERT_TRUE(state);
  // Answered once the RPC server's own shutdown (0.5 s) is over, so that
  // the line comes just before the exit.
  const testsupport::LargestAnswer largest;
  simulator::Reply refused = testsupport::CameraAnswer(largest.body);
  refused.delay = milliseconds(1000);
  camera.set_override(refused);
  server->send_signal(SIGTERM);
  // The moment it has ended, before it is reaped.
  ASSERT_TRUE(WaitEnded(server->pid()));
  pollfd p{output.read.get(), 0, 0};
  ASSERT_EQ(poll(&p, 1, 0), 1) << "a writer of the output is left";
  EXPECT_TRUE(p.revents & POLLHUP);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  const std::string text = reader.get();
  const std::string last = testsupport::RefusedLine(largest.printed);
  EXPECT_TRUE(text.size() >= last.size() &&
              text.compare(text.size() - last.size(), last.size(), last) == 0)
      << "the output ended without its last line; " << text.size()
      << " bytes of it";
}

}  // namespace

// The output relay on its own, at full speed: a forked child of the test
// that is nothing but the relay and bursts of short lines, each burst in one
// write, as a sanitizer's report or a library's many-line message arrives.
// An output that takes what it is given loses none of them.
#include "output_relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "case_name.h"
#include "output_text.h"
#include "unique_fd.h"

namespace {

using simulator::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr int kBursts = 16;
constexpr int kLinesPerBurst = 50000;
// Waits end with the event; a sanitized build on a busy machine is slow.
constexpr std::chrono::seconds kWait{30};

// Line i of burst b, 21 bytes, each one different.
std::string Burst(int b) {
  std::string text;
  char line[32];
  for (int i = 0; i < kLinesPerBurst; ++i) {
    std::snprintf(line, sizeof line, "burst %02d line %06d\n", b, i);
    text += line;
  }
  return text;
}

std::string AllBursts() {
  std::string text;
  for (int b = 0; b < kBursts; ++b) text += Burst(b);
  return text;
}

// The forked child, which has no thread: the relay on out and err, every
// burst (on stderr, or taking turns with stdout), and the relay's end.
[[noreturn]] void WriteBursts(int out, int err, bool alternate) {
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  OutputRelay relay;
  if (!relay.error().empty()) _exit(2);
  for (int b = 0; b < kBursts; ++b) {
    const std::string burst = Burst(b);
    const int fd = alternate && b % 2 == 1 ? STDOUT_FILENO : STDERR_FILENO;
    // A blocking pipe takes it whole, however full.
    if (write(fd, burst.data(), burst.size()) !=
        static_cast<ssize_t>(burst.size())) {
      _exit(3);
    }
  }
  // Returns once the relay has passed everything on and exited.
  relay.Finish(Clock::now() + kWait);
  _exit(0);
}

// A forked child, killed and reaped if the test ends before it does.
struct Forked {
  pid_t pid = -1;
  ~Forked() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Its exit code; nothing if it is still running at the deadline or died
  // of a signal.
  std::optional<int> Wait(Clock::time_point deadline) {
    int raw = 0;
    while (waitpid(pid, &raw, WNOHANG) == 0) {
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid = -1;
    if (!WIFEXITED(raw)) return std::nullopt;
    return WEXITSTATUS(raw);
  }
};

// Read at once: with room for all of it from the start, no growing copy of
// megabytes (slow under a sanitizer) keeps the reader from the pipe.
std::string ReadToEnd(int fd, Clock::time_point deadline) {
  std::string text;
  text.reserve(static_cast<size_t>(kBursts) * kLinesPerBurst * 32);
  char buffer[65536];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// What a text that is not the expected one lacks, for the failure message.
std::string Loss(const std::string& text, const std::string& expected) {
  size_t lines = 0;
  size_t notices = 0;
  for (size_t start = 0, end;
       (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    ++(text.compare(start, 7, "[Info] ") == 0 ? notices : lines);
  }
  const size_t wanted = static_cast<size_t>(kBursts) * kLinesPerBurst;
  return std::to_string(wanted - lines) + " of " + std::to_string(wanted) +
         " lines lost, " + std::to_string(notices) + " count lines; " +
         testsupport::Mismatch(text, expected);
}

enum class Sink {
  kFile,        // stderr into a regular file
  kMergedFile,  // both into one regular file, as with >log 2>&1
  kPipe,        // both into one pipe, read at once
};

struct BurstCase {
  const char* name;
  Sink sink;
  const char* dir;  // of the file
};

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class BurstTest : public ::testing::TestWithParam<BurstCase> {};

TEST_P(BurstTest, EveryLineArrivesWholeAndInOrder) {
  const BurstCase& c = GetParam();
  const auto deadline = Clock::now() + kWait;
  UniqueFd sink;  // the file, or the pipe's write end
  UniqueFd read_end;
  UniqueFd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (c.sink == Sink::kPipe) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_end = UniqueFd(fds[0]);
    sink = UniqueFd(fds[1]);
  } else {
    sink = UniqueFd(open(c.dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  }
  ASSERT_TRUE(sink.valid() && null.valid());
  Forked child;
  child.pid = fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    WriteBursts(c.sink == Sink::kFile ? null.get() : sink.get(), sink.get(),
                c.sink != Sink::kFile);
  }
  std::string text;
  if (c.sink == Sink::kPipe) {
    sink.reset();
    text = ReadToEnd(read_end.get(), deadline);
  }
  EXPECT_EQ(child.Wait(deadline), 0);
  if (c.sink != Sink::kPipe) text = testsupport::FileText(sink.get());
  const std::string expected = AllBursts();
  // Not EXPECT_EQ: the text is 16 MB.
  EXPECT_TRUE(text == expected) << Loss(text, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, BurstTest,
    ::testing::Values(BurstCase{"File", Sink::kFile, "/tmp"},
                      BurstCase{"MergedFile", Sink::kMergedFile, "/dev/shm"},
                      BurstCase{"Pipe", Sink::kPipe, nullptr}),
    testsupport::CaseName());

}  // namespace

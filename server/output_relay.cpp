#include "output_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Room for bursts, so that the server seldom waits even for the relay to be
// scheduled.
constexpr int kPipeBytes = 1 << 20;

// One output: the private pipe the relay reads and the lines on their way.
struct Channel {
  std::vector<int> streams;  // 1 and/or 2 (both for 2>&1)
  int read_end = -1;
  int write_end = -1;
  // In the relay, guarded by Relay::mutex.
  std::deque<std::string> lines;
  std::size_t bytes = 0;
  std::size_t dropped = 0;
  bool writing = false;  // the output has yet to take a line
  bool ended = false;    // the pipe is at its end
};

struct Relay {
  std::vector<Channel> channels;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t writers = 0;  // still running
};

// Call with the mutex held.
void Queue(Channel& channel, std::string line) {
  channel.bytes += line.size();
  channel.lines.push_back(std::move(line));
  // Only while the output is slow: lines queued for a writer that is about
  // to wake are not waiting for the output.
  while (channel.writing && channel.bytes > OutputRelay::kMaxWaitingBytes &&
         channel.lines.size() > 1) {
    channel.bytes -= channel.lines.front().size();
    channel.lines.pop_front();
    ++channel.dropped;
  }
}

// 0, or the error that ended the write. Waits as long as the output does.
// torn: the output holds the start of a line and not its end.
int WriteAll(int fd, const std::string& text, bool& torn) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {  // set non-blocking elsewhere
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
    } else if (n == 0 || errno != EINTR) {
      const int error = n == 0 ? EIO : errno;
      torn = torn || done > 0;
      return error;
    }
  }
  torn = text.back() != '\n';
  return 0;
}

void WriteLines(Relay& relay, Channel& channel) {
  const int out = channel.streams.front();
  bool gone = false;
  bool torn = false;
  std::size_t lost = 0;  // since the output last took a line
  for (;;) {
    std::string line;
    {
      std::unique_lock<std::mutex> lock(relay.mutex);
      channel.writing = false;
      relay.changed.wait(
          lock, [&] { return !channel.lines.empty() || channel.ended; });
      channel.writing = true;
      if (channel.lines.empty()) break;
      line = std::move(channel.lines.front());
      channel.lines.pop_front();
      channel.bytes -= line.size();
      lost += std::exchange(channel.dropped, 0);
    }
    if (gone) continue;
    int error = 0;
    if (lost > 0) {
      error =
          WriteAll(out,
                   std::string(torn ? "\n" : "") + "[Info] " +
                       std::to_string(lost) + (lost == 1 ? " line" : " lines") +
                       " dropped while the output was not read.\n",
                   torn);
      if (error == 0) lost = 0;
    }
    if (error == 0) error = WriteAll(out, line, torn);
    if (error != 0) ++lost;
    gone = error == EPIPE || error == EIO;
  }
  std::lock_guard<std::mutex> lock(relay.mutex);
  --relay.writers;
  relay.changed.notify_all();
}

// The relay process's main: reports on `ready` whether it runs, then reads
// until every pipe has ended. `ready` stays open until it exits, so that
// the server sees when. Never returns.
[[noreturn]] void RunRelay(Relay& relay, int ready) {
  // Signals for the whole group (a terminal's Ctrl-C or Ctrl-Z, a
  // supervisor's TERM) are for the server; its last lines must still pass.
  for (const int s :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTOU, SIGPIPE, SIGXFSZ}) {
    std::signal(s, SIG_IGN);
  }
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  prctl(PR_SET_NAME, "oskven_relay");

  int status = 0;
  try {
    for (Channel& channel : relay.channels) {
      ++relay.writers;
      // Detached: one may still wait for its output when the relay exits.
      std::thread(WriteLines, std::ref(relay), std::ref(channel)).detach();
    }
  } catch (const std::system_error& e) {
    status = e.code().value();
  }
  [[maybe_unused]] const ssize_t n = write(ready, &status, sizeof status);
  if (status != 0) _exit(1);

  std::vector<pollfd> fds;
  std::vector<std::string> partial(relay.channels.size());
  for (const Channel& channel : relay.channels) {
    fds.push_back(pollfd{channel.read_end, POLLIN, 0});
  }
  std::size_t open = fds.size();
  static char buffer[64 * 1024];
  while (open > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> lock(relay.mutex);
      Channel& channel = relay.channels[i];
      std::string& text = partial[i];
      if (got <= 0) {
        // What came without a final newline leaves as it is.
        if (!text.empty()) Queue(channel, std::move(text));
        channel.ended = true;
        fds[i].fd = -1;
        --open;
      } else {
        text.append(buffer, static_cast<std::size_t>(got));
        // Only the new text can end a line: a long one is scanned once.
        std::size_t end =
            text.find('\n', text.size() - static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (; end != std::string::npos; end = text.find('\n', start)) {
          Queue(channel, text.substr(start, end + 1 - start));
          start = end + 1;
        }
        text.erase(0, start);
      }
      relay.changed.notify_all();
    }
  }
  std::unique_lock<std::mutex> lock(relay.mutex);
  relay.changed.wait_until(lock, Clock::now() + OutputRelay::kDrain,
                           [&] { return relay.writers == 0; });
  // No destructors or exit handlers of the server's in here.
  _exit(0);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Best effort: the descriptors that matter are closed by name.
void CloseAllBut(std::vector<int> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned from = 0;
  for (const int fd : keep) {
    if (static_cast<unsigned>(fd) > from) close_range(from, fd - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  close_range(from, ~0U, 0);
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

OutputRelay::OutputRelay() {
  Relay relay;
  struct stat first {};
  for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (fstat(stream, &st) != 0) continue;
    // 2>&1 and the like: one pipe keeps the two streams' lines in order.
    if (!relay.channels.empty() && SameFile(st, first)) {
      relay.channels.back().streams.push_back(stream);
      continue;
    }
    first = st;
    relay.channels.emplace_back().streams.push_back(stream);
  }
  int ready[2] = {-1, -1};
  bool made = pipe2(ready, O_CLOEXEC) == 0;
  for (Channel& channel : relay.channels) {
    int fds[2];
    if (!made || pipe2(fds, O_CLOEXEC) != 0) {
      made = false;
      break;
    }
    channel.read_end = fds[0];
    channel.write_end = fds[1];
    fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes);  // a smaller pipe works too
  }
  const pid_t pid = made ? fork() : -1;
  if (pid == 0) {
    // The server's ends: with one of them open here, the relay would never
    // see the end of its input.
    close(ready[0]);
    std::vector<int> keep{STDOUT_FILENO, STDERR_FILENO, ready[1]};
    for (const Channel& channel : relay.channels) {
      close(channel.write_end);
      keep.push_back(channel.read_end);
    }
    CloseAllBut(keep);
    RunRelay(relay, ready[1]);
  }
  if (pid < 0) error_ = std::strerror(errno);
  CloseIfOpen(ready[1]);
  for (Channel& channel : relay.channels) CloseIfOpen(channel.read_end);
  if (pid > 0) {
    int status = 0;
    ssize_t n;
    while ((n = read(ready[0], &status, sizeof status)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof status)) {
      error_ = "it ended at once";
    } else if (status != 0) {
      error_ = std::strerror(status);
    }
    if (error_.empty()) {
      pid_ = pid;
      ended_ = ready[0];
      ready[0] = -1;
    } else {
      waitpid(pid, nullptr, 0);
    }
  }
  CloseIfOpen(ready[0]);
  for (Channel& channel : relay.channels) {
    for (const int stream : channel.streams) {
      if (pid_ > 0) {
        saved_.emplace_back(stream, fcntl(stream, F_DUPFD_CLOEXEC, 3));
        dup2(channel.write_end, stream);
      }
    }
    CloseIfOpen(channel.write_end);
  }
}

OutputRelay::~OutputRelay() { Finish(Clock::now() + kDrain); }

void OutputRelay::Finish(Clock::time_point deadline) {
  if (pid_ < 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  // The last write ends of the private pipes close with these.
  for (const auto& [stream, saved] : saved_) {
    dup2(saved, stream);
    close(saved);
  }
  saved_.clear();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  pollfd p{ended_, POLLIN, 0};
  poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
  CloseIfOpen(ended_);
  // Reaped if it has ended; else it finishes on its own.
  waitpid(pid_, nullptr, WNOHANG);
  pid_ = -1;
}

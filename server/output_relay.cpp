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

constexpr int kPipeBytes = 1 << 20;  // bursts seldom wait for the relay
// The most a write() is handed: few calls a burst, each return progress.
constexpr std::size_t kPieceBytes = 64 * 1024;

// One output: the private pipe the relay reads and the lines on their way.
struct Channel {
  std::vector<int> streams;  // 1 and/or 2 (both for 2>&1)
  int read_end = -1;
  int write_end = -1;
  // In the relay, guarded by Relay::mutex: whole lines, as read together.
  std::deque<std::string> waiting;
  std::size_t bytes = 0;
  std::size_t dropped = 0;  // lines
  // Last progress, or when lines came to an idle writer; zero while idle.
  Clock::time_point since;
  bool ended = false;  // the pipe is at its end
};

struct Relay {
  std::vector<Channel> channels;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t writers = 0;  // still running
};

// The lines of text from `from` on; one without its end counts.
std::size_t LinesFrom(const std::string& text, std::size_t from) {
  return std::count(text.begin() + from, text.end(), '\n') +
         (text.back() != '\n');
}

// Mutex held. Lines go only while the output is stalled: a burst into an
// output that takes it, or a writer slow to be scheduled, costs none.
void Queue(Channel& channel, std::string lines, Clock::time_point now) {
  if (channel.since == Clock::time_point()) channel.since = now;
  channel.bytes += lines.size();
  channel.waiting.push_back(std::move(lines));
  const bool stalled = now - channel.since >= OutputRelay::kStall;
  while (stalled && channel.bytes > OutputRelay::kMaxWaitingBytes &&
         channel.waiting.size() > 1) {
    channel.bytes -= channel.waiting.front().size();
    channel.dropped += LinesFrom(channel.waiting.front(), 0);
    channel.waiting.pop_front();
  }
}

// Writes text until done or an error (returned), in pieces, each return
// noted as progress. Waits as long as the output does.
int WriteAll(Relay& relay, Channel& channel, const std::string& text,
             std::size_t& done) {
  for (done = 0; done < text.size();) {
    const ssize_t n = write(channel.streams.front(), text.data() + done,
                            std::min(text.size() - done, kPieceBytes));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      std::lock_guard<std::mutex> lock(relay.mutex);
      channel.since = Clock::now();
    } else if (n < 0 && errno == EAGAIN) {  // set non-blocking elsewhere
      pollfd p{channel.streams.front(), POLLOUT, 0};
      poll(&p, 1, -1);
    } else if (n == 0 || errno != EINTR) {
      return n == 0 ? EIO : errno;
    }
  }
  return 0;
}

void WriteLines(Relay& relay, Channel& channel) {
  bool gone = false;
  bool torn = false;     // the output holds a line's start, not its end
  std::size_t lost = 0;  // since the output last took a line
  for (;;) {
    std::string text;
    {
      std::unique_lock<std::mutex> lock(relay.mutex);
      if (channel.waiting.empty()) channel.since = {};
      relay.changed.wait(
          lock, [&] { return !channel.waiting.empty() || channel.ended; });
      if (channel.waiting.empty()) break;
      channel.since = Clock::now();
      text = std::move(channel.waiting.front());
      channel.waiting.pop_front();
      channel.bytes -= text.size();
      lost += std::exchange(channel.dropped, 0);
    }
    if (gone) continue;
    // The count of lines lost goes where they were, on a line of its own.
    const std::string notice =
        lost == 0 ? ""
                  : (torn ? "\n[Info] " : "[Info] ") + std::to_string(lost) +
                        (lost == 1 ? " line" : " lines") +
                        " dropped while the output was not read.\n";
    text.insert(0, notice);
    std::size_t done = 0;
    const int error = WriteAll(relay, channel, text, done);
    if (done > 0) torn = text[done - 1] != '\n';
    if (done >= notice.size()) lost = 0;
    // Each line not out whole, a torn one too (the notice is none).
    if (error != 0) lost += LinesFrom(text, std::max(done, notice.size()));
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
  std::vector<std::thread> writers;
  try {
    for (Channel& channel : relay.channels) {
      ++relay.writers;
      writers.emplace_back(WriteLines, std::ref(relay), std::ref(channel));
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
  std::vector<char> buffer(kPieceBytes);
  while (open > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      const Clock::time_point now = Clock::now();
      std::lock_guard<std::mutex> lock(relay.mutex);
      Channel& channel = relay.channels[i];
      std::string& text = partial[i];
      if (got <= 0) {
        // What came without a final newline leaves as it is.
        if (!text.empty()) Queue(channel, std::move(text), now);
        channel.ended = true;
        fds[i].fd = -1;
        --open;
      } else {
        // Whole lines go on together, the rest waits for its end. Only the
        // new text can end a line: a long one is scanned once.
        const char* from = buffer.data();
        const char* to = from + got;
        const auto* end = static_cast<const char*>(
            memrchr(from, '\n', static_cast<std::size_t>(got)));
        text.append(from, end == nullptr ? to : end + 1);
        if (end != nullptr) {
          Queue(channel, std::exchange(text, std::string(end + 1, to)), now);
        }
      }
      relay.changed.notify_all();
    }
  }
  std::unique_lock<std::mutex> lock(relay.mutex);
  const bool done =
      relay.changed.wait_until(lock, Clock::now() + OutputRelay::kDrain,
                               [&] { return relay.writers == 0; });
  lock.unlock();
  // Joined when done, so that no thread is left at the exit (a sanitizer's
  // exit waits a second for such); one still waiting for its output ends
  // with the process.
  for (std::thread& writer : writers) done ? writer.join() : writer.detach();
  // No destructors or exit handlers of the server's in here.
  _exit(0);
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
  struct stat last {};
  for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (fstat(stream, &st) != 0) continue;
    // 2>&1 and the like: one pipe keeps the two streams' lines in order.
    if (relay.channels.empty() || st.st_dev != last.st_dev ||
        st.st_ino != last.st_ino) {
      relay.channels.emplace_back();
    }
    relay.channels.back().streams.push_back(stream);
    last = st;
  }
  int ready[2] = {-1, -1};
  bool made = pipe2(ready, O_CLOEXEC) == 0;
  for (Channel& channel : relay.channels) {
    int fds[2] = {-1, -1};
    made = made && pipe2(fds, O_CLOEXEC) == 0;
    channel.read_end = fds[0];
    channel.write_end = fds[1];
    if (made) fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes);  // smaller works too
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
    if (n != static_cast<ssize_t>(sizeof status)) error_ = "it ended at once";
    if (error_.empty() && status != 0) error_ = std::strerror(status);
    if (error_.empty()) {
      pid_ = pid;
      ended_ = std::exchange(ready[0], -1);
    } else {
      waitpid(pid, nullptr, 0);
    }
  }
  CloseIfOpen(ready[0]);
  for (Channel& channel : relay.channels) {
    for (const int stream : pid_ > 0 ? channel.streams : std::vector<int>()) {
      saved_.emplace_back(stream, fcntl(stream, F_DUPFD_CLOEXEC, 3));
      dup2(channel.write_end, stream);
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

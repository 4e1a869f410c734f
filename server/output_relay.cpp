#include "output_relay.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Room for bursts, so that writers never find the private pipe full while
// the relay thread is merely waiting for a CPU.
constexpr int kPipeBytes = 1 << 20;
constexpr std::size_t kReadChunk = 64 * 1024;
// How long Finish waits past its deadline for the thread to notice it.
constexpr std::chrono::milliseconds kStuckWriteGrace{100};

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// One output (stdout, stderr, or both when they are the same file) and the
// lines waiting for it.
struct OutputRelay::Channel {
  std::vector<int> stream_fds;  // 1 and/or 2
  std::vector<int> saved_fds;   // their own descriptors, given back at the end
  // Where the lines go: for a pipe or terminal, a fresh non-blocking opening
  // of it (its flags are shared with other processes, so the original is
  // never switched to non-blocking); else the saved descriptor itself.
  int target = -1;
  bool socket = false;     // written with send(), which can be told not to wait
  bool may_block = false;  // writes wait for POLLOUT and stay short
  int pipe_read = -1;
  int pipe_write = -1;  // until it sits on the stream descriptors

  std::string partial;  // after the last newline
  std::deque<std::string> lines;
  std::size_t waiting_bytes = 0;
  std::size_t written = 0;  // of lines.front(), or of notice
  std::size_t dropped = 0;
  std::string notice;  // the dropped-lines line, while it is being written
  // What of the lines after it the notice's write carries: whole lines,
  // then the start of one more.
  std::size_t notice_lines = 0;
  std::size_t notice_tail = 0;
  bool drained = false;  // the last read found the private pipe empty
  bool gone = false;     // the reader has gone: everything is discarded

  ~Channel() {
    if (target >= 0 && (saved_fds.empty() || target != saved_fds[0])) {
      close(target);
    }
    for (int& fd : saved_fds) CloseIfOpen(fd);
    CloseIfOpen(pipe_read);
    CloseIfOpen(pipe_write);
  }

  bool Pending() const { return !gone && (!lines.empty() || dropped > 0); }

  void Queue(std::string line) {
    if (gone) return;
    waiting_bytes += line.size();
    lines.push_back(std::move(line));
    // Oldest first, but never a line that has begun to leave (alone or in
    // the notice's write), nor the one just queued.
    std::size_t keep = 0;
    if (written > 0) {
      keep = notice.empty() ? 1 : notice_lines + (notice_tail > 0 ? 1 : 0);
    }
    while (waiting_bytes > kMaxWaitingBytes && lines.size() > keep + 1) {
      waiting_bytes -= lines[keep].size();
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(keep));
      ++dropped;
    }
  }

  void Read() {
    char buffer[kReadChunk];
    const ssize_t n = read(pipe_read, buffer, sizeof buffer);
    if (n <= 0) {
      drained = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      return;
    }
    drained = false;
    partial.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end = partial.find('\n'); end != std::string::npos;
         end = partial.find('\n', start)) {
      Queue(partial.substr(start, end + 1 - start));
      start = end + 1;
    }
    partial.erase(0, start);
    // A line without end is passed on in pieces rather than held for ever.
    if (partial.size() > kMaxWaitingBytes) {
      Queue(std::move(partial));
      partial.clear();
    }
  }

  // Writes what the output takes without waiting.
  void Write() {
    while (Pending()) {
      // The count is fixed only once the output takes the first byte of its
      // line, so one stall gives one line however long it lasts.
      const bool fresh_notice = written == 0 && notice.empty() && dropped > 0;
      if (fresh_notice) {
        notice = "[Info] " + std::to_string(dropped) +
                 (dropped == 1 ? " line" : " lines") +
                 " dropped while the output was not read.\n";
        // Filled up with what follows to PIPE_BUF, which a pipe takes whole
        // or not at all: an output that only has room for a short line is
        // still stalled, and one stall must give one count.
        for (const std::string& line : lines) {
          const std::size_t take =
              std::min<std::size_t>(line.size(), PIPE_BUF - notice.size());
          notice.append(line, 0, take);
          if (take < line.size()) {
            notice_tail = take;
            break;
          }
          ++notice_lines;
        }
      }
      const std::string& text = notice.empty() ? lines.front() : notice;
      std::size_t length = text.size() - written;
      if (may_block) length = std::min<std::size_t>(length, PIPE_BUF);
      const char* data = text.data() + written;
      const ssize_t n =
          socket ? send(target, data, length, MSG_DONTWAIT | MSG_NOSIGNAL)
                 : write(target, data, length);
      if (n < 0) {
        const int error = errno;
        if (fresh_notice) ClearNotice();
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) return;
        if (ReaderGone(error)) {
          Abandon();
          return;
        }
        // A full disk, say: this line is lost, later ones may not be. A
        // notice that fails so is given up with its count, so that such an
        // output is not retried in a loop.
        if (notice.empty()) {
          Done(lines.front());
          ++dropped;
        } else {
          ClearNotice();
          written = 0;
          dropped = 0;
        }
        continue;
      }
      if (fresh_notice) dropped = 0;
      written += static_cast<std::size_t>(n);
      if (written == text.size()) Done(text);
      if (may_block) return;  // wait for POLLOUT again
    }
  }

  // The notice, or else the line at the front, has left or is given up.
  void Done(const std::string& text) {
    written = 0;
    if (&text == &notice) {
      // The lines it carried have left with it, and so much of the next.
      for (std::size_t i = 0; i < notice_lines; ++i) {
        waiting_bytes -= lines.front().size();
        lines.pop_front();
      }
      written = notice_tail;
      ClearNotice();
      return;
    }
    waiting_bytes -= lines.front().size();
    lines.pop_front();
  }

  void ClearNotice() {
    notice.clear();
    notice_lines = notice_tail = 0;
  }

  static bool ReaderGone(int error) {
    return error == EPIPE || error == EIO || error == ECONNRESET ||
           error == ENOTCONN || error == EBADF || error == ENXIO;
  }

  void Abandon() {
    gone = true;
    lines.clear();
    partial.clear();
    ClearNotice();
    waiting_bytes = written = dropped = 0;
  }
};

// What the thread works on.
struct OutputRelay::State {
  std::vector<std::unique_ptr<Channel>> channels;
  int wake_fd = -1;
  std::mutex mutex;
  std::condition_variable changed;
  bool finishing = false;
  Clock::time_point deadline;
  bool exited = false;

  ~State() { CloseIfOpen(wake_fd); }

  void Wake() {
    const uint64_t one = 1;
    // Fails only when the counter is already set, which wakes all the same.
    [[maybe_unused]] const ssize_t n = write(wake_fd, &one, sizeof one);
  }
};

OutputRelay::OutputRelay() : state_(std::make_shared<State>()) {
  const int streams[] = {STDOUT_FILENO, STDERR_FILENO};
  struct stat first {};
  Channel* first_channel = nullptr;
  for (const int stream : streams) {
    struct stat st {};
    if (fstat(stream, &st) != 0) continue;
    const int saved = fcntl(stream, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) continue;
    // 2>&1 and the like: one channel keeps the two streams' lines in order.
    if (first_channel != nullptr && SameFile(st, first)) {
      first_channel->stream_fds.push_back(stream);
      first_channel->saved_fds.push_back(saved);
      continue;
    }
    auto channel = std::make_unique<Channel>();
    channel->stream_fds.push_back(stream);
    channel->saved_fds.push_back(saved);
    channel->target = saved;
    if (S_ISSOCK(st.st_mode)) {
      channel->socket = true;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
      const std::string path = "/proc/self/fd/" + std::to_string(saved);
      const int own =
          open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      const int error = errno;
      struct stat own_st {};
      if (own >= 0 && fstat(own, &own_st) == 0 && SameFile(own_st, st)) {
        channel->target = own;
      } else {
        if (own >= 0) close(own);
        if (S_ISFIFO(st.st_mode) && error == ENXIO) {
          // A pipe without a reader: nothing will ever read it.
          channel->Abandon();
        } else {
          // A terminal of another user, say: short writes after POLLOUT,
          // which may still block; Finish does not wait for them.
          channel->may_block = true;
        }
      }
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) continue;
    channel->pipe_read = fds[0];
    channel->pipe_write = fds[1];
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes);  // a smaller pipe works too
    if (first_channel == nullptr) {
      first = st;
      first_channel = channel.get();
    }
    state_->channels.push_back(std::move(channel));
  }
  state_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state_->wake_fd < 0) {
    state_->channels.clear();
    return;
  }
  for (auto& channel : state_->channels) {
    for (const int stream : channel->stream_fds) {
      dup2(channel->pipe_write, stream);
    }
    CloseIfOpen(channel->pipe_write);
  }
  thread_ = std::thread([state = state_] {
    Run(*state);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->exited = true;
    state->changed.notify_all();
  });
}

OutputRelay::~OutputRelay() {
  Finish(Clock::now() + std::chrono::milliseconds(500));
}

void OutputRelay::Finish(Clock::time_point deadline) {
  if (!thread_.joinable()) return;
  std::fflush(stdout);
  std::fflush(stderr);
  bool exited;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->finishing = true;
    state_->deadline = deadline;
    state_->Wake();
    exited = state_->changed.wait_until(lock, deadline + kStuckWriteGrace,
                                        [this] { return state_->exited; });
  }
  for (auto& channel : state_->channels) {
    for (std::size_t i = 0; i < channel->stream_fds.size(); ++i) {
      dup2(channel->saved_fds[i], channel->stream_fds[i]);
    }
  }
  if (exited) {
    thread_.join();
    state_->channels.clear();
  } else {
    // Stuck in a write that waits for ever (a terminal it could not reopen
    // non-blocking, a hung network file system): the exit must not wait for
    // it. It keeps its state, and ends with the process.
    thread_.detach();
  }
}

void OutputRelay::Run(State& state) {
  std::vector<pollfd> fds;
  bool was_finishing = false;
  bool last_pass = false;
  for (;;) {
    bool finishing;
    Clock::time_point deadline;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      finishing = state.finishing;
      deadline = state.deadline;
    }
    const auto now = Clock::now();
    if (finishing) {
      if (!was_finishing) {
        // What was written just before Finish may not have been seen yet.
        for (auto& channel : state.channels) channel->drained = false;
        was_finishing = true;
      }
      // What was written without a final newline leaves as it is.
      for (auto& channel : state.channels) {
        if (channel->drained && !channel->partial.empty()) {
          channel->Queue(std::move(channel->partial));
          channel->partial.clear();
        }
      }
      const bool done =
          std::all_of(state.channels.begin(), state.channels.end(),
                      [](const auto& channel) {
                        return channel->drained && !channel->Pending();
                      });
      // Past the deadline, one pass that waits for nothing still goes.
      if (done || last_pass) return;
      last_pass = now >= deadline;
    }

    fds.clear();
    fds.push_back(pollfd{state.wake_fd, POLLIN, 0});
    for (auto& channel : state.channels) {
      fds.push_back(pollfd{channel->pipe_read, POLLIN, 0});
      fds.push_back(
          pollfd{channel->Pending() ? channel->target : -1, POLLOUT, 0});
    }
    int timeout = -1;
    if (finishing) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)
              .count();
      timeout = last_pass ? 0 : static_cast<int>(std::max<long long>(left, 0));
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;

    if (fds[0].revents != 0) {
      uint64_t count;
      [[maybe_unused]] const ssize_t n =
          read(state.wake_fd, &count, sizeof count);
    }
    for (std::size_t i = 0; i < state.channels.size(); ++i) {
      Channel& channel = *state.channels[i];
      const pollfd& in = fds[1 + 2 * i];
      const pollfd& out = fds[2 + 2 * i];
      // Once finishing, every pipe is read until it is found empty.
      if (in.revents != 0 || (finishing && !channel.drained)) channel.Read();
      if (out.revents != 0 || (!channel.may_block && channel.Pending())) {
        channel.Write();
      }
    }
  }
}

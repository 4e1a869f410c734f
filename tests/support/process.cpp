/*
 * Runs a child through posix_spawn, with stdin on /dev/null or closed, and stdout and stderr sent
 * to given descriptors, merged, closed or into pipes. A reader thread polls the pipes and a wake
 * pipe, appending output under mutex_ and notifying changed_, on which wait and WaitFor block.
 * wait polls waitpid until the child is reaped, then waits for both captured streams to end. The
 * destructor kills an unreaped child, then wakes and joins the reader.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

// Only a normal exit sets exited and code; a termination by signal sets just signal_number.
ExitStatus Decode(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.exited = true;
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal_number = WTERMSIG(raw);
  }
  return status;
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> args,
                           std::vector<std::string> extra_env)
    : ChildProcess(std::move(args), std::move(extra_env), Outputs{}) {}

ChildProcess::ChildProcess(std::vector<std::string> args,
                           std::vector<std::string> extra_env,
                           Outputs outputs) {
  if (args.empty()) throw std::invalid_argument("no program");
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    throw std::runtime_error("pipe");
  }

  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The extra entries go first: the first of equal names is the one used.
  std::vector<std::string> env_text = std::move(extra_env);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int spawned;
  {
    SpawnSetup setup;
    // Stdin is never inherited: it is either closed or opened on /dev/null.
    if (outputs.stdin_closed) {
      posix_spawn_file_actions_addclose(&setup.actions, 0);
    } else {
      posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY,
                                       0);
    }
    const int given[] = {outputs.stdout_fd, outputs.stderr_fd};
    const int captured[] = {out_pipe[1], err_pipe[1]};
    // stream runs 1 then 2, so when stderr is merged, the stdout action has already set fd 1.
    for (int stream = 1; stream <= 2; ++stream) {
      const int fd = given[stream - 1];
      if (fd == Outputs::kClosed) {
        posix_spawn_file_actions_addclose(&setup.actions, stream);
      } else if (fd == Outputs::kMergedIntoStdout) {
        posix_spawn_file_actions_adddup2(&setup.actions, 1, stream);
      } else {
        // Any other negative fd, such as -1, selects the capture pipe.
        posix_spawn_file_actions_adddup2(
            &setup.actions, fd >= 0 ? fd : captured[stream - 1], stream);
      }
    }
    // The child starts with nothing blocked and default dispositions,
    // whatever this process has set up.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT, SIGTSTP}) {
      sigaddset(&defaults, s);
    }
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (outputs.own_group) {
      // Process group 0 makes the child the leader of a new group whose id is its pid, which
      // send_group_signal relies on.
      posix_spawnattr_setpgroup(&setup.attributes, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&setup.attributes, flags);
    spawned = posix_spawn(&pid_, argv[0], &setup.actions, &setup.attributes,
                          argv.data(), envp.data());
  }
  // The parent closes its write ends so that the reader sees end of file once the child and
  // anything it left have closed theirs.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_.fd = out_pipe[0];
  err_.fd = err_pipe[0];
  // A stream the caller took has nothing to capture.
  out_.ended = outputs.stdout_fd != -1;
  err_.ended = outputs.stderr_fd != -1;
  // On spawn failure no reader exists yet, so only the read ends need closing.
  if (spawned != 0) {
    close(out_.fd);
    close(err_.fd);
    throw std::runtime_error(std::string("posix_spawn: ") +
                             std::strerror(spawned));
  }
  // The wake pipe is made after a successful spawn, so failing here must kill and reap the child
  // itself.
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(out_.fd);
    close(err_.fd);
    throw std::runtime_error("pipe");
  }
  reader_ = std::thread(&ChildProcess::ReadLoop, this);
}

ChildProcess::~ChildProcess() {
  // Only an unreaped child is killed; looping on EINTR makes sure it is reaped.
  if (!status_) {
    kill(pid_, SIGKILL);
    int raw;
    while (waitpid(pid_, &raw, 0) == -1 && errno == EINTR) {
    }
  }
  // The child is gone, but a process it left (the server's relay) may hold
  // its pipes open as long as it likes: what it writes from now on is for
  // nobody, so the reader stops now rather than wait for their end.
  [[maybe_unused]] const ssize_t n = write(wake_[1], "", 1);
  reader_.join();
  for (const int fd : {out_.fd, err_.fd, wake_[0], wake_[1]}) close(fd);
}

void ChildProcess::ReadLoop() {
  char buffer[4096];
  for (;;) {
    pollfd fds[3];
    // Ended streams drop out of the poll set, and the loop returns once both have ended.
    int count = 0;
    Stream* streams[2];
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Stream* s : {&out_, &err_}) {
        if (s->ended) continue;
        fds[count] = pollfd{s->fd, POLLIN, 0};
        streams[count] = s;
        ++count;
      }
    }
    if (count == 0) return;
    fds[count] = pollfd{wake_[0], POLLIN, 0};
    if (poll(fds, count + 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake pipe, written by the destructor, ends the loop even with output still
    // pending.
    if (fds[count].revents != 0) return;
    for (int i = 0; i < count; ++i) {
      // A hang-up also sets revents; read then returns 0 and the stream is marked ended.
      if (fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      if (n <= 0) {
        streams[i]->ended = true;
      } else {
        streams[i]->text.append(buffer, static_cast<size_t>(n));
      }
      // Each chunk and each end wakes all waiters, which recheck their own condition.
      changed_.notify_all();
    }
  }
}

void ChildProcess::send_signal(int signal_number) {
  // After the child is reaped its pid may belong to another process, so no signal is sent.
  if (!status_) kill(pid_, signal_number);
}

void ChildProcess::send_group_signal(int signal_number) {
  // killpg with the pid reaches the child's group only when it was started with own_group.
  if (!status_) killpg(pid_, signal_number);
}

std::optional<ExitStatus> ChildProcess::wait(
    std::chrono::milliseconds timeout) {
  // One deadline covers both the exit and the end of both streams.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int raw;
    const pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      status_ = Decode(raw);
      break;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // No portable way to wait for a child with a deadline: poll briefly.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // An exit alone is not enough: output is complete only once both streams have ended, so the
  // status is withheld until then or until the deadline.
  if (!changed_.wait_until(lock, deadline,
                           [this] { return out_.ended && err_.ended; })) {
    return std::nullopt;
  }
  return status_;
}

std::string ChildProcess::stdout_text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_.text;
}

std::string ChildProcess::stderr_text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_.text;
}

bool ChildProcess::WaitFor(const Stream& stream, const std::string& needle,
                           std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waking on ended stops the wait early once the text can no longer appear.
  changed_.wait_for(lock, timeout, [&] {
    return stream.text.find(needle) != std::string::npos || stream.ended;
  });
  // The find is repeated since the wait also ends on timeout, or on ended with no match.
  return stream.text.find(needle) != std::string::npos;
}

bool ChildProcess::wait_for_stdout(const std::string& needle,
                                   std::chrono::milliseconds timeout) const {
  return WaitFor(out_, needle, timeout);
}

bool ChildProcess::wait_for_stderr(const std::string& needle,
                                   std::chrono::milliseconds timeout) const {
  return WaitFor(err_, needle, timeout);
}

}  // namespace testsupport

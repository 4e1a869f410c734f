#ifndef TESTS_SUPPORT_PROCESS_H_
#define TESTS_SUPPORT_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// How a child ended.
struct ExitStatus {
  bool exited = false;  // ended by exit(); else killed by signal_number
  int code = 0;
  int signal_number = 0;
};

// A program run as a child process with stdin on /dev/null and stdout and
// stderr captured through pipes. The destructor kills (SIGKILL) and reaps a
// child that is still running, and stops reading at once, even where a
// process the child left holds the pipes open.
class ChildProcess {
 public:
  // Descriptors of the caller's that the child gets as its stdout or stderr
  // instead of a captured pipe (then that stream's text stays empty); -1
  // captures, kClosed leaves the stream closed in the child, and
  // kMergedIntoStdout sends stderr wherever stdout goes, as 2>&1 does.
  struct Outputs {
    static constexpr int kClosed = -2;
    static constexpr int kMergedIntoStdout = -3;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // In a process group of its own, as a shell puts a job, so that a
    // signal can go to it and to whatever it forks, as from a terminal.
    bool own_group = false;
    // stdin closed in the child, as 0<&- leaves it, instead of /dev/null.
    bool stdin_closed = false;
  };

  // args[0] is the program path and also its argv[0]. extra_env entries
  // ("NAME=value") are added to this process's environment for the child.
  explicit ChildProcess(std::vector<std::string> args,
                        std::vector<std::string> extra_env = {});
  ChildProcess(std::vector<std::string> args,
               std::vector<std::string> extra_env, Outputs outputs);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void send_signal(int signal_number);
  // To the child's whole process group (Outputs::own_group).
  void send_group_signal(int signal_number);

  // Waits for the child to end and for its output to be complete. Empty when
  // it is still running at the deadline.
  std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);

  // Output captured so far.
  std::string stdout_text() const;
  std::string stderr_text() const;
  // Waits until stdout (or stderr) holds needle; false at the deadline or
  // when the stream ended without it.
  bool wait_for_stdout(const std::string& needle,
                       std::chrono::milliseconds timeout) const;
  bool wait_for_stderr(const std::string& needle,
                       std::chrono::milliseconds timeout) const;

 private:
  struct Stream {
    int fd = -1;
    std::string text;
    bool ended = false;
  };
  void ReadLoop();
  bool WaitFor(const Stream& stream, const std::string& needle,
               std::chrono::milliseconds timeout) const;

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Stream out_;
  Stream err_;
  int wake_[2] = {-1, -1};  // ends the reader
  std::thread reader_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_PROCESS_H_

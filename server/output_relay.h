#ifndef SERVER_OUTPUT_RELAY_H_
#define SERVER_OUTPUT_RELAY_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Hands the process's stdout and stderr to a relay process of their own.
// What the server writes goes into private pipes, which the relay always
// reads at once and passes on, line by line and in order, to where the
// streams pointed before. So a reader that stalls or goes away never holds
// up the server (the camera library prints inside camera calls), and what
// the server wrote before it ended, however it ended, still gets out: the
// relay reads until the last write end has closed, passes on what is left
// within kDrain, and exits.
//
// An output that takes what it is given loses no line. Once one has taken
// nothing for kStall, kMaxWaitingBytes of lines wait; older ones are dropped,
// as is a line whose write fails, and counted in one line once it takes
// lines again. One whose reader has gone (EPIPE, EIO) is written no more.
class OutputRelay {
 public:
  static constexpr std::size_t kMaxWaitingBytes = 1 << 20;
  // Far longer than a busy machine keeps a thread from running, so that a
  // writer preempted mid-burst costs nothing; short, for memory meanwhile.
  static constexpr std::chrono::milliseconds kStall{200};
  static constexpr std::chrono::seconds kDrain{1};

  // Forks the relay: call before any thread exists. If it cannot start,
  // error() says why and the streams stay as they were.
  OutputRelay();
  // Finish within kDrain, if not done yet.
  ~OutputRelay();
  OutputRelay(const OutputRelay&) = delete;
  OutputRelay& operator=(const OutputRelay&) = delete;

  // Empty while the relay runs.
  const std::string& error() const { return error_; }

  // Gives stdout and stderr back their own descriptors, so that the relay
  // reads to the end, and waits for it to exit until the deadline at most.
  void Finish(std::chrono::steady_clock::time_point deadline);

 private:
  pid_t pid_ = -1;
  int ended_ = -1;  // reads its end once the relay has exited
  std::vector<std::pair<int, int>> saved_;  // stream, its own descriptor
  std::string error_;
};

#endif  // SERVER_OUTPUT_RELAY_H_

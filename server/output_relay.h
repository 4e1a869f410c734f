#ifndef SERVER_OUTPUT_RELAY_H_
#define SERVER_OUTPUT_RELAY_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

// Takes over the process's stdout and stderr for its lifetime. What is
// written to them goes into private non-blocking pipes, and a thread of its
// own copies it, line by line and in order, to where they pointed before.
// So a reader that stalls or goes away holds up that thread only, never a
// writer: the camera library prints its error lines inside camera calls.
//
// Lines that the output cannot take wait, up to kMaxWaitingBytes per
// output; beyond that the oldest are dropped, and once the output takes
// lines again one line says how many. An output whose reader has gone
// (EPIPE, EIO) is written no more.
class OutputRelay {
 public:
  static constexpr std::size_t kMaxWaitingBytes = 1 << 20;

  // Where an output cannot be taken over it stays as it was.
  OutputRelay();
  // Finish with a short drain, if not done yet.
  ~OutputRelay();
  OutputRelay(const OutputRelay&) = delete;
  OutputRelay& operator=(const OutputRelay&) = delete;

  // Lets the lines written so far leave until the deadline at most, then
  // gives stdout and stderr back their own descriptors. Call once the other
  // threads have stopped printing.
  void Finish(std::chrono::steady_clock::time_point deadline);

 private:
  struct Channel;
  // Shared with the thread, which may outlive this object (see Finish).
  struct State;

  static void Run(State& state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

#endif  // SERVER_OUTPUT_RELAY_H_

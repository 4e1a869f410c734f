#ifndef SERVER_SHUTDOWN_SIGNALS_H_
#define SERVER_SHUTDOWN_SIGNALS_H_

#include <grpcpp/grpcpp.h>

#include <mutex>
#include <thread>

// Blocks SIGINT and SIGTERM in the calling thread. Call before any thread
// starts so that every later thread inherits the mask and only the waiter
// below ever sees them.
void BlockShutdownSignals();

// Waits on its own thread for SIGINT or SIGTERM and then shuts the server
// down, letting calls in flight finish.
class ShutdownOnSignal {
 public:
  explicit ShutdownOnSignal(grpc::Server* server);
  ~ShutdownOnSignal();
  ShutdownOnSignal(const ShutdownOnSignal&) = delete;
  ShutdownOnSignal& operator=(const ShutdownOnSignal&) = delete;

 private:
  void Run();

  grpc::Server* server_;
  std::mutex mutex_;
  bool signalled_ = false;
  bool abandoned_ = false;
  std::thread waiter_;
};

#endif  // SERVER_SHUTDOWN_SIGNALS_H_

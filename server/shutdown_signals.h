#ifndef SERVER_SHUTDOWN_SIGNALS_H_
#define SERVER_SHUTDOWN_SIGNALS_H_

#include <grpcpp/grpcpp.h>

#include <mutex>
#include <thread>

#include "oskven_server.h"

// Blocks SIGINT and SIGTERM in the calling thread. Call before any thread
// starts so that every later thread inherits the mask and only the waiter
// below ever sees them.
void BlockShutdownSignals();

// Waits on its own thread for SIGINT or SIGTERM, then stops the service
// from sending anything more to the camera and shuts the server down. Only
// the first signal counts; later ones stay blocked and change nothing.
class ShutdownOnSignal {
 public:
  ShutdownOnSignal(grpc::Server* server, OskvenServer* service);
  ~ShutdownOnSignal();
  ShutdownOnSignal(const ShutdownOnSignal&) = delete;
  ShutdownOnSignal& operator=(const ShutdownOnSignal&) = delete;

 private:
  void Run();

  grpc::Server* server_;
  OskvenServer* service_;
  std::mutex mutex_;
  bool signalled_ = false;
  bool abandoned_ = false;
  std::thread waiter_;
};

#endif  // SERVER_SHUTDOWN_SIGNALS_H_

#include "shutdown_signals.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>

namespace {

constexpr std::chrono::milliseconds kAnswerGrace{500};

sigset_t ShutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockShutdownSignals() {
  const sigset_t set = ShutdownSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ShutdownOnSignal::ShutdownOnSignal(grpc::Server* server)
    : server_(server), waiter_(&ShutdownOnSignal::Run, this) {}

ShutdownOnSignal::~ShutdownOnSignal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!signalled_) {
      // The server ended some other way: wake the waiter without letting it
      // touch the server again.
      abandoned_ = true;
      pthread_kill(waiter_.native_handle(), SIGTERM);
    }
  }
  waiter_.join();
}

void ShutdownOnSignal::Run() {
  const sigset_t set = ShutdownSignals();
  int signal_number = 0;
  while (sigwait(&set, &signal_number) != 0) {
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
    if (abandoned_) return;
  }
  // Calls in flight may answer until the deadline; after it gRPC cancels
  // what is left and drops idle client connections, which would otherwise
  // hold the shutdown up for as long as the clients keep them open. Handlers
  // still run to their end before Wait returns (a reset in its pause still
  // sends its home-position request), though a client whose answer comes
  // after the deadline sees CANCELLED.
  server_->Shutdown(std::chrono::system_clock::now() + kAnswerGrace);
}

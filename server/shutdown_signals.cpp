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

ShutdownOnSignal::ShutdownOnSignal(grpc::Server* server, OskvenServer* service)
    : server_(server),
      service_(service),
      waiter_(&ShutdownOnSignal::Run, this) {}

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
  // First, so that calls queued for the camera end at once instead of
  // sending commands nobody waits for; only the exchange in progress runs on,
  // within its own time limit.
  service_->BeginShutdown();
  // A call in flight may still answer until the deadline; after it gRPC
  // cancels what is left and drops idle client connections, which would
  // otherwise hold the shutdown up for as long as the clients keep them open.
  server_->Shutdown(std::chrono::system_clock::now() + kAnswerGrace);
}

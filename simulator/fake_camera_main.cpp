// Standalone fake camera: serves until SIGINT or SIGTERM and prints one line
// per request it receives.
#include <signal.h>

#include <cstdio>
#include <exception>

#include "fake_camera.h"
#include "request_line.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <address> <user> <password>\n", argv[0]);
    return 2;
  }
  // Blocked before any thread starts, so only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    simulator::FakeCamera camera(argv[1], argv[2], argv[3]);
    camera.set_observer([](const simulator::RecordedRequest& request) {
      std::printf("%s\n", simulator::request_line(request).c_str());
      std::fflush(stdout);
    });
    std::fprintf(stderr, "fake camera listening on %s:80\n", argv[1]);
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}

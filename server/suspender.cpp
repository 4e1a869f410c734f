/*
 * Runs Ctrl-Z handling on its own thread. A signalfd for SIGTSTP wakes that thread, which asks the
 * server to hold the camera still through SuspendStill. From inside that call, the thread lets the
 * pending SIGTSTP stop the process, unless a shutdown signal is pending. The signalfd is never
 * read, so the SIGTSTP stays pending until the suspension or a zero-timeout sigtimedwait takes it.
 * An eventfd wakes the same poll, so the destructor can end the thread before closing both
 * descriptors.
 */
#include "suspender.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

namespace {

sigset_t Only(int signal_number) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  return set;
}

int OrThrow(int fd, const char* what) {
  if (fd < 0) throw std::system_error(errno, std::generic_category(), what);
  return fd;
}

}  // namespace

Suspender::Suspender(OskvenServer& service, const sigset_t& shutdown)
    : service_(service), shutdown_(shutdown) {
  const sigset_t tstp = Only(SIGTSTP);
  pending_ = OrThrow(signalfd(-1, &tstp, SFD_CLOEXEC), "signalfd");
  wake_ = eventfd(0, EFD_CLOEXEC);
  try {
    OrThrow(wake_, "eventfd");
    thread_ = std::thread(&Suspender::Run, this);
  } catch (...) {
    if (wake_ >= 0) close(wake_);
    close(pending_);
    throw;
  }
}

Suspender::~Suspender() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
  thread_.join();
  close(wake_);
  close(pending_);
}

void Suspender::Run() {
  for (;;) {
    pollfd fds[] = {{wake_, POLLIN, 0}, {pending_, POLLIN, 0}};
    // A failed poll, such as one cut short by EINTR, simply polls again.
    if (poll(fds, 2, -1) < 0) continue;
    // The wake is checked before the SIGTSTP, so the destructor ends the thread even while a stop
    // is pending.
    if (fds[0].revents != 0) return;
    if (fds[1].revents == 0) continue;
    bool let_go = false;
    if (!service_.SuspendStill(
            [&] { let_go = SuspendUnlessShutdownPending(); })) {
      std::fprintf(stderr,
                   "[Error] Not suspended: the camera did not confirm the "
                   "stop.\n");
    }
    if (!let_go) {
      // Still pending: taken, so that only a new Ctrl-Z asks again.
      const sigset_t tstp = Only(SIGTSTP);
      const timespec now{};
      sigtimedwait(&tstp, nullptr, &now);
    }
  }
}

bool Suspender::ShutdownPending() const {
  sigset_t pending;
  sigpending(&pending);
  sigandset(&pending, &pending, &shutdown_);
  return !sigisemptyset(&pending);
}

bool Suspender::SuspendUnlessShutdownPending() const {
  if (ShutdownPending()) return false;
  // The SIGTSTP, unless a SIGCONT has dropped it, takes its default action
  // here: the process stops, and goes on at the next SIGCONT.
  const sigset_t tstp = Only(SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
  // SIGTSTP is blocked again once the process goes on, so the next SIGTSTP waits for the signalfd
  // instead of acting at once.
  pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
  return true;
}

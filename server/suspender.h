#ifndef SERVER_SUSPENDER_H_
#define SERVER_SUSPENDER_H_

#include <signal.h>

#include <thread>

#include "oskven_server.h"

// Ctrl-Z, on a thread of its own: a SIGTSTP stops the camera where something
// may move, then suspends the process. So the thread that waits for the
// shutdown signals never waits for the camera, and a shutdown takes effect
// at once, whatever a suspension is waiting for.
//
// Nothing takes the SIGTSTP before the suspension itself: a SIGCONT that
// comes first drops it, as the kernel drops a pending stop, and the process
// is not suspended. Nor is it while a shutdown signal is pending, which the
// wait for the shutdown leaves pending for that reason.
class Suspender {
 public:
  // shutdown: the signals that end the server. They and SIGTSTP are blocked
  // in every thread by now.
  Suspender(OskvenServer& service, const sigset_t& shutdown);
  ~Suspender();
  Suspender(const Suspender&) = delete;
  Suspender& operator=(const Suspender&) = delete;

 private:
  void Run();
  bool ShutdownPending() const;
  // Called with every other camera call held off, the camera still.
  // Returns whether it let the SIGTSTP act.
  bool SuspendUnlessShutdownPending() const;

  OskvenServer& service_;
  sigset_t shutdown_;
  int pending_;  // readable while SIGTSTP is pending
  int wake_;     // readable once the thread is to end
  std::thread thread_;
};

#endif  // SERVER_SUSPENDER_H_

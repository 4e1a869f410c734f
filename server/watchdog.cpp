#include <chrono>
#include <cstdio>

#include "oskven_server.h"

void OskvenServer::watchdog_loop() {
  for (;;) {
    {
      // Waiting for a fixed deadline makes an interrupted or spurious wake-up
      // sleep only for the time that remains of the tick.
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::seconds(1);
      std::unique_lock<std::mutex> lock(stop_mutex_);
      if (stop_wake_.wait_until(lock, deadline, [this] { return stopping_; })) {
        return;
      }
    }
    if (countdown_.load() <= 0) continue;
    countdown_.fetch_sub(1);

    std::lock_guard<std::mutex> lock(mutex_);
    // Read afresh under the lock: a command that re-armed meanwhile wins.
    // Once the shutdown has begun, its own final stop takes over.
    if (countdown_.load() != 0 || stopping()) continue;
    std::printf("[Info] No new command in 3s, auto stop.\n");
    const Ptz::PtzCtrl stop{0, 0, 0};
    const int result = camera_->set_ptz_ctrl(stop);
    NoteCameraResult(stop, result);
    pan_direction_ = tilt_direction_ = zoom_direction_ = oskentry::stop;
    // The camera may still be moving: try again three ticks later.
    if (result != 0) countdown_.store(3);
  }
}

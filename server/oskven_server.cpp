#include "oskven_server.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr int kSpeed = 60;
// Watchdog ticks of one second without a command before the auto-stop.
constexpr int kCountdownTicks = 3;

}  // namespace

const OskvenServer::MoveCommands OskvenServer::kPanCommands = {
    {{-kSpeed, 0, 0}, "[Info] %s: direction counterclockwise.\n"},
    {{0, 0, 0}, "[Info] %s: direction stop.\n"},
    {{kSpeed, 0, 0}, "[Info] %s: direction clockwise.\n"},
};
const OskvenServer::MoveCommands OskvenServer::kTiltCommands = {
    {{0, -kSpeed, 0}, "[Info] %s: direction down.\n"},
    {{0, 0, 0}, "[Info] %s: direction stop.\n"},
    {{0, kSpeed, 0}, "[Info] %s: direction up.\n"},
};
const OskvenServer::MoveCommands OskvenServer::kZoomCommands = {
    {{0, 0, -kSpeed}, "[Info] %s: zoom -.\n"},
    {{0, 0, 0}, "[Info] %s: zoom stop.\n"},
    {{0, 0, kSpeed}, "[Info] %s: zoom +.\n"},
};

OskvenServer::OskvenServer(Ptz::Varnel* camera)
    : camera_(camera),
      pan_direction_(oskentry::stop),
      tilt_direction_(oskentry::stop),
      zoom_direction_(oskentry::stop),
      countdown_(0),
      watchdog_(&OskvenServer::watchdog_loop, this) {}

OskvenServer::~OskvenServer() { StopWatchdog(); }

grpc::Status OskvenServer::oskPan(grpc::ServerContext* context,
                                  const oskentry::MoveRequest* request,
                                  oskentry::OskCommonReply* reply) {
  return Move("oskPan", kPanCommands, pan_direction_, context, request, reply);
}

grpc::Status OskvenServer::oskTilt(grpc::ServerContext* context,
                                   const oskentry::MoveRequest* request,
                                   oskentry::OskCommonReply* reply) {
  return Move("oskTilt", kTiltCommands, tilt_direction_, context, request,
              reply);
}

grpc::Status OskvenServer::oskZoom(grpc::ServerContext* context,
                                   const oskentry::MoveRequest* request,
                                   oskentry::OskCommonReply* reply) {
  return Move("oskZoom", kZoomCommands, zoom_direction_, context, request,
              reply);
}

grpc::Status OskvenServer::Move(const char* method,
                                const MoveCommands& commands, Remembered& last,
                                const grpc::ServerContext* context,
                                const oskentry::MoveRequest* request,
                                oskentry::OskCommonReply* reply) {
  countdown_.store(kCountdownTicks);
  const oskentry::Direction direction = request->direction();

  std::lock_guard<std::mutex> lock(mutex_);
  // While the camera may be moving, a stop is never a repeat.
  const bool unsettled = direction == oskentry::stop && camera_may_move_;
  if (last == direction && !unsettled) return grpc::Status::OK;
  const grpc::Status refusal = Refusal(context);
  if (!refusal.ok()) return refusal;
  if (direction < oskentry::nega || direction > oskentry::posi) {
    // Nothing is sent, so an unknown axis stays unknown.
    if (last) last = direction;
    return grpc::Status::OK;
  }

  const MoveCommand& command = commands[direction];
  // Re-armed under the lock as well: the watchdog may have counted down
  // while this call waited for it, and a move must never reach the camera
  // without an auto-stop to follow.
  countdown_.store(kCountdownTicks);
  const int result = camera_->set_ptz_ctrl(command.ctrl);
  NoteCameraResult(command.ctrl, result);
  if (result == 0) {
    last = direction;
  } else {
    ForgetDirections();
  }
  // Under the lock, so that the log keeps the camera's order; stdout goes to
  // the relay process, which reads at once (OutputRelay), so this does not
  // wait for the output.
  std::printf(command.log_format, method);
  reply->set_state(result == 0);
  return grpc::Status::OK;
}

grpc::Status OskvenServer::oskFocus(grpc::ServerContext* /*context*/,
                                    const oskentry::SintRequest* /*request*/,
                                    oskentry::OskCommonReply* /*reply*/) {
  return grpc::Status::OK;
}

grpc::Status OskvenServer::oskLight(grpc::ServerContext* context,
                                    const oskentry::BoolRequest* request,
                                    oskentry::OskCommonReply* reply) {
  countdown_.store(kCountdownTicks);
  const bool on = request->state();
  reply->set_state(on);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (light_state_ == on) return grpc::Status::OK;
    const grpc::Status refusal = Refusal(context);
    if (!refusal.ok()) return refusal;
    const int result =
        camera_->set_ptz_aux(Ptz::LIGHT, on ? Ptz::ON : Ptz::OFF);
    // A failed command may have been carried out or not: either request
    // goes out next time.
    if (result == 0) {
      light_state_ = on;
    } else {
      light_state_.reset();
    }
    std::printf(on ? "[Info] %s: light on.\n" : "[Info] %s: light off.\n",
                "oskLight");
  }
  return grpc::Status::OK;
}

grpc::Status OskvenServer::oskReset(grpc::ServerContext* context,
                                    const oskentry::OskNullRequest* /*request*/,
                                    oskentry::OskCommonReply* reply) {
  int result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const grpc::Status refusal = Refusal(context);
    if (!refusal.ok()) return refusal;
    result = camera_->reset_zoom();
  }
  // Unlocked, so that stop commands and the auto-stop reach the camera
  // during the pause; cut short by the shutdown, which must not wait for it.
  PauseUnlessStopping(std::chrono::seconds(2));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const grpc::Status refusal = Refusal(context);
    if (!refusal.ok()) return refusal;
    camera_->reset_position();
  }
  reply->set_state(result == 0);
  std::printf("[Info] %s: reset ptz.\n", "oskReset");
  return grpc::Status::OK;
}

void OskvenServer::watchdog_loop() {
  for (;;) {
    {
      // Waiting for a fixed deadline makes an interrupted or spurious wake-up
      // sleep only for the time that remains of the tick.
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::seconds(1);
      std::unique_lock<std::mutex> lock(stop_mutex_);
      if (stop_wake_.wait_until(lock, deadline,
                                [this] { return stopping_.load(); })) {
        return;
      }
    }
    if (countdown_.load() <= 0) continue;
    countdown_.fetch_sub(1);

    std::lock_guard<std::mutex> lock(mutex_);
    // Read afresh under the lock: a command that re-armed meanwhile wins.
    // Once the shutdown has begun, its own final stop takes over.
    if (countdown_.load() != 0 || stopping()) continue;
    // Before the stop, as in the handlers under the lock; the relay process
    // takes it at once (OutputRelay).
    std::printf("[Info] No new command in 3s, auto stop.\n");
    // The camera may still be moving: try again a full countdown later.
    if (SendStop() != 0) countdown_.store(kCountdownTicks);
  }
}

void OskvenServer::BeginShutdown() {
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stopping_ = true;
  }
  stop_wake_.notify_all();
}

void OskvenServer::Shutdown() {
  StopWatchdog();
  std::lock_guard<std::mutex> lock(mutex_);
  StopIfMoving();
}

bool OskvenServer::SuspendStill(const std::function<void()>& suspend) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The final stop is the shutdown's: one here would only add its time.
  if (stopping()) return true;
  if (StopIfMoving() != 0) return false;
  // Held while the process is stopped, when nothing runs anyway: a command
  // queued for the camera must not get in between the stop and the
  // suspension and leave it moving until the process goes on.
  suspend();
  return true;
}

int OskvenServer::StopIfMoving() {
  // An unknown axis counts as moving.
  if (pan_direction_ == oskentry::stop && tilt_direction_ == oskentry::stop &&
      zoom_direction_ == oskentry::stop && !camera_may_move_) {
    return 0;
  }
  return SendStop();
}

int OskvenServer::SendStop() {
  const Ptz::PtzCtrl stop{0, 0, 0};
  const int result = camera_->set_ptz_ctrl(stop);
  NoteCameraResult(stop, result);
  if (result == 0) {
    pan_direction_ = tilt_direction_ = zoom_direction_ = oskentry::stop;
  } else {
    ForgetDirections();
  }
  return result;
}

void OskvenServer::ForgetDirections() {
  // Every command carries all three speeds: one that failed may have halted
  // the other axes too, or not.
  pan_direction_.reset();
  tilt_direction_.reset();
  zoom_direction_.reset();
}

void OskvenServer::NoteCameraResult(const Ptz::PtzCtrl& ctrl, int result) {
  const bool stop = ctrl.pan == 0 && ctrl.tilt == 0 && ctrl.zoom == 0;
  // A command whose answer failed may or may not have been carried out, so
  // the camera may be moving; only a stop the camera confirmed settles it.
  if (result != 0) camera_may_move_ = true;
  if (stop && result == 0) camera_may_move_ = false;
}

grpc::Status OskvenServer::Refusal(const grpc::ServerContext* context) {
  // A command whose sender has given up would move the camera on its own.
  if (context != nullptr &&
      context->deadline() <= std::chrono::system_clock::now()) {
    return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED,
                        "Deadline Exceeded");
  }
  if ((context != nullptr && context->IsCancelled()) || stopping()) {
    return grpc::Status(grpc::StatusCode::CANCELLED, "Cancelled");
  }
  return grpc::Status::OK;
}

void OskvenServer::StopWatchdog() {
  BeginShutdown();
  if (watchdog_.joinable()) watchdog_.join();
}

bool OskvenServer::stopping() const { return stopping_.load(); }

void OskvenServer::PauseUnlessStopping(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(stop_mutex_);
  stop_wake_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

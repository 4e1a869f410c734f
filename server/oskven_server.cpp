#include "oskven_server.h"

OskvenServer::OskvenServer(Ptz::Varnel* camera)
    : camera_(camera),
      pan_direction_(oskentry::stop),
      tilt_direction_(oskentry::stop),
      zoom_direction_(oskentry::stop),
      countdown_(0),
      watchdog_(&OskvenServer::watchdog_loop, this) {}

OskvenServer::~OskvenServer() { StopWatchdog(); }

void OskvenServer::BeginShutdown() {
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stopping_ = true;
  }
  stop_wake_.notify_all();
}

void OskvenServer::StopWatchdog() {
  BeginShutdown();
  if (watchdog_.joinable()) watchdog_.join();
}

bool OskvenServer::stopping() {
  std::lock_guard<std::mutex> lock(stop_mutex_);
  return stopping_;
}

void OskvenServer::PauseUnlessStopping(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(stop_mutex_);
  stop_wake_.wait_for(lock, duration, [this] { return stopping_; });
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

void OskvenServer::Shutdown() {
  StopWatchdog();
  std::lock_guard<std::mutex> lock(mutex_);
  if (pan_direction_ == oskentry::stop && tilt_direction_ == oskentry::stop &&
      zoom_direction_ == oskentry::stop && !camera_may_move_) {
    return;
  }
  NoteCameraResult(Ptz::PtzCtrl{0, 0, 0},
                   camera_->set_ptz_ctrl(Ptz::PtzCtrl{0, 0, 0}));
  pan_direction_ = tilt_direction_ = zoom_direction_ = oskentry::stop;
}

void OskvenServer::NoteCameraResult(const Ptz::PtzCtrl& ctrl, int result) {
  const bool stop = ctrl.pan == 0 && ctrl.tilt == 0 && ctrl.zoom == 0;
  // A command whose answer failed may or may not have been carried out, so
  // the camera may be moving; only a stop the camera confirmed settles it.
  if (result != 0) camera_may_move_ = true;
  if (stop && result == 0) camera_may_move_ = false;
}

grpc::Status OskvenServer::oskFocus(grpc::ServerContext* /*context*/,
                                    const oskentry::SintRequest* /*request*/,
                                    oskentry::OskCommonReply* /*reply*/) {
  return grpc::Status::OK;
}

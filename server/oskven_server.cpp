#include "oskven_server.h"

OskvenServer::OskvenServer(Ptz::Varnel* camera)
    : camera_(camera),
      pan_direction_(oskentry::stop),
      tilt_direction_(oskentry::stop),
      zoom_direction_(oskentry::stop),
      countdown_(0),
      watchdog_(&OskvenServer::watchdog_loop, this) {}

OskvenServer::~OskvenServer() { StopWatchdog(); }

void OskvenServer::StopWatchdog() {
  {
    std::lock_guard<std::mutex> lock(watchdog_mutex_);
    watchdog_stopping_ = true;
  }
  watchdog_wake_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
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
  // A move whose answer failed may still have been carried out; only a stop
  // the camera confirmed settles it.
  if (!stop && result != 0) camera_may_move_ = true;
  if (stop && result == 0) camera_may_move_ = false;
}

grpc::Status OskvenServer::oskFocus(grpc::ServerContext* /*context*/,
                                    const oskentry::SintRequest* /*request*/,
                                    oskentry::OskCommonReply* /*reply*/) {
  return grpc::Status::OK;
}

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
      zoom_direction_ == oskentry::stop) {
    return;
  }
  camera_->set_ptz_ctrl(Ptz::PtzCtrl{0, 0, 0});
  pan_direction_ = tilt_direction_ = zoom_direction_ = oskentry::stop;
}

grpc::Status OskvenServer::oskFocus(grpc::ServerContext* /*context*/,
                                    const oskentry::SintRequest* /*request*/,
                                    oskentry::OskCommonReply* /*reply*/) {
  return grpc::Status::OK;
}

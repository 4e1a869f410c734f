#include <chrono>
#include <cstdio>

#include "oskven_server.h"

grpc::Status OskvenServer::oskLight(grpc::ServerContext* context,
                                    const oskentry::BoolRequest* request,
                                    oskentry::OskCommonReply* reply) {
  countdown_.store(3);
  const bool on = request->state();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const grpc::Status refusal = Refusal(context);
    if (!refusal.ok()) return refusal;
    if (light_state_ != on) {
      const int result =
          camera_->set_ptz_aux(Ptz::LIGHT, on ? Ptz::ON : Ptz::OFF);
      // Only a state the camera took is remembered; otherwise a repeat of
      // the same request would never reach it again.
      if (result == 0) light_state_ = on;
      std::printf(on ? "[Info] %s: light on.\n" : "[Info] %s: light off.\n",
                  "oskLight");
    }
  }
  reply->set_state(on);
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

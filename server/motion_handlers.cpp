#include <cstdio>

#include "oskven_server.h"

namespace {

struct MoveCommand {
  Ptz::PtzCtrl ctrl;
  const char* log_format;
};

constexpr int kSpeed = 60;

// Indexed by direction: nega, stop, posi.
const MoveCommand kPanCommands[] = {
    {{-kSpeed, 0, 0}, "[Info] %s: direction counterclockwise.\n"},
    {{0, 0, 0}, "[Info] %s: direction stop.\n"},
    {{kSpeed, 0, 0}, "[Info] %s: direction clockwise.\n"},
};
const MoveCommand kTiltCommands[] = {
    {{0, -kSpeed, 0}, "[Info] %s: direction down.\n"},
    {{0, 0, 0}, "[Info] %s: direction stop.\n"},
    {{0, kSpeed, 0}, "[Info] %s: direction up.\n"},
};
const MoveCommand kZoomCommands[] = {
    {{0, 0, -kSpeed}, "[Info] %s: zoom -.\n"},
    {{0, 0, 0}, "[Info] %s: zoom stop.\n"},
    {{0, 0, kSpeed}, "[Info] %s: zoom +.\n"},
};

}  // namespace

oskentry::Direction& OskvenServer::remembered(Axis axis) {
  switch (axis) {
    case Axis::kPan:
      return pan_direction_;
    case Axis::kTilt:
      return tilt_direction_;
    case Axis::kZoom:
      break;
  }
  return zoom_direction_;
}

grpc::Status OskvenServer::Move(Axis axis, const char* method,
                                const grpc::ServerContext* context,
                                const oskentry::MoveRequest* request,
                                oskentry::OskCommonReply* reply) {
  countdown_.store(3);
  const oskentry::Direction direction = request->direction();

  std::lock_guard<std::mutex> lock(mutex_);
  const grpc::Status refusal = Refusal(context);
  if (!refusal.ok()) return refusal;
  oskentry::Direction& last = remembered(axis);
  // While the camera may be moving, a stop is never a repeat.
  const bool unsettled = direction == oskentry::stop && camera_may_move_;
  if (direction == last && !unsettled) return grpc::Status::OK;
  const oskentry::Direction before = last;
  last = direction;
  if (direction < oskentry::nega || direction > oskentry::posi) {
    return grpc::Status::OK;
  }

  const MoveCommand* table = axis == Axis::kPan    ? kPanCommands
                             : axis == Axis::kTilt ? kTiltCommands
                                                   : kZoomCommands;
  const MoveCommand& command = table[direction];
  // Re-armed under the lock as well: the watchdog may have counted down
  // while this call waited for it, and a move must never reach the camera
  // without an auto-stop to follow.
  countdown_.store(3);
  const int result = camera_->set_ptz_ctrl(command.ctrl);
  NoteCameraResult(command.ctrl, result);
  std::printf(command.log_format, method);
  // A command the camera did not take must go out again when repeated.
  if (result != 0) last = before;
  reply->set_state(result == 0);
  return grpc::Status::OK;
}

grpc::Status OskvenServer::oskPan(grpc::ServerContext* context,
                                  const oskentry::MoveRequest* request,
                                  oskentry::OskCommonReply* reply) {
  return Move(Axis::kPan, "oskPan", context, request, reply);
}

grpc::Status OskvenServer::oskTilt(grpc::ServerContext* context,
                                   const oskentry::MoveRequest* request,
                                   oskentry::OskCommonReply* reply) {
  return Move(Axis::kTilt, "oskTilt", context, request, reply);
}

grpc::Status OskvenServer::oskZoom(grpc::ServerContext* context,
                                   const oskentry::MoveRequest* request,
                                   oskentry::OskCommonReply* reply) {
  return Move(Axis::kZoom, "oskZoom", context, request, reply);
}

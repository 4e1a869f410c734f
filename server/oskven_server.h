#ifndef SERVER_OSKVEN_SERVER_H_
#define SERVER_OSKVEN_SERVER_H_

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "oskven_entry.grpc.pb.h"
#include "varnel.h"

// The driver service: turns RPCs into camera commands, remembers the last
// direction per axis and the light state so repeats are not re-sent, and
// stops all motion when no command arrives for three watchdog ticks.
class OskvenServer final : public oskentry::OskvenEntry::Service {
 public:
  // Does not take ownership of the camera; starts the watchdog thread.
  explicit OskvenServer(Ptz::Varnel* camera);
  ~OskvenServer() override;
  OskvenServer(const OskvenServer&) = delete;
  OskvenServer& operator=(const OskvenServer&) = delete;

  grpc::Status oskPan(grpc::ServerContext* context,
                      const oskentry::MoveRequest* request,
                      oskentry::OskCommonReply* reply) override;
  grpc::Status oskTilt(grpc::ServerContext* context,
                       const oskentry::MoveRequest* request,
                       oskentry::OskCommonReply* reply) override;
  grpc::Status oskZoom(grpc::ServerContext* context,
                       const oskentry::MoveRequest* request,
                       oskentry::OskCommonReply* reply) override;
  grpc::Status oskFocus(grpc::ServerContext* context,
                        const oskentry::SintRequest* request,
                        oskentry::OskCommonReply* reply) override;
  grpc::Status oskLight(grpc::ServerContext* context,
                        const oskentry::BoolRequest* request,
                        oskentry::OskCommonReply* reply) override;
  grpc::Status oskReset(grpc::ServerContext* context,
                        const oskentry::OskNullRequest* request,
                        oskentry::OskCommonReply* reply) override;

  // From now on neither handlers nor the watchdog send anything to the
  // camera: calls waiting for it end at once, a reset's pause is cut short.
  // The exchange already in progress runs to its own end.
  void BeginShutdown();
  // Ends the watchdog and, if any axis may still be moving, sends one last
  // stop so the camera is never left moving. Call after BeginShutdown; it
  // waits only for the camera exchange in progress, never for the RPC
  // server.
  void Shutdown();
  // Stops the camera where it may be moving, then runs suspend (which stops
  // the process) with every other camera call held off until it returns.
  // Where the camera does not confirm the stop it may still be moving, and
  // suspend does not run: the watchdog must stay free to try again. Once the
  // shutdown has begun, neither runs. Returns false only for the stop not
  // confirmed.
  bool SuspendStill(const std::function<void()>& suspend);

 private:
  // What one direction of an axis sends and logs.
  struct MoveCommand {
    Ptz::PtzCtrl ctrl;
    const char* log_format;
  };
  // Indexed by direction: nega, stop, posi.
  using MoveCommands = MoveCommand[3];
  static const MoveCommands kPanCommands;
  static const MoveCommands kTiltCommands;
  static const MoveCommands kZoomCommands;

  // A remembered direction, or empty while unknown: the last command on
  // that axis failed, so it may or may not have been carried out.
  using Remembered = std::optional<oskentry::Direction>;

  grpc::Status Move(const char* method, const MoveCommands& commands,
                    Remembered& last, const grpc::ServerContext* context,
                    const oskentry::MoveRequest* request,
                    oskentry::OskCommonReply* reply);
  // Sends the all-zero stop; a confirmed one sets every direction to stop,
  // a failed one leaves them all unknown. Call with mutex_ held. Returns
  // the camera's result.
  int SendStop();
  // Sends the stop unless every axis is known to be still; call with mutex_
  // held. Returns the camera's result, 0 when nothing was sent.
  int StopIfMoving();
  // Leaves all three axes unknown; call with mutex_ held.
  void ForgetDirections();
  // Keeps camera_may_move_ up to date; call with mutex_ held.
  void NoteCameraResult(const Ptz::PtzCtrl& ctrl, int result);
  // Not OK when the call must send nothing any more: its client is gone,
  // its deadline has passed, or the server is shutting down. Call with
  // mutex_ held, after the repeat test (it is not free) and before anything
  // is changed or sent.
  grpc::Status Refusal(const grpc::ServerContext* context);
  bool stopping() const;
  // Sleeps for the duration unless the shutdown begins first.
  void PauseUnlessStopping(std::chrono::milliseconds duration);
  void watchdog_loop();
  void StopWatchdog();

  Ptz::Varnel* camera_;
  // Keeps camera calls and the remembered state below from overlapping.
  std::mutex mutex_;
  Remembered pan_direction_;
  Remembered tilt_direction_;
  Remembered zoom_direction_;
  // Empty until a light command is confirmed, and again after one failed, so
  // the next one is always sent.
  std::optional<bool> light_state_;
  // A motion command failed since the last confirmed stop, so the camera
  // may be moving even where the remembered directions say stop.
  bool camera_may_move_ = false;

  // Set once the shutdown begins; wakes the watchdog out of its tick and a
  // reset out of its pause. Atomic, so that a check under mutex_ waits for
  // no other lock; stop_mutex_ only pairs it with the wake-up.
  std::mutex stop_mutex_;
  std::condition_variable stop_wake_;
  std::atomic<bool> stopping_{false};

  std::atomic<int32_t> countdown_;
  std::thread watchdog_;  // last: starts once everything above exists
};

#endif  // SERVER_OSKVEN_SERVER_H_

#ifndef TESTS_SERVER_SERVICE_HARNESS_H_
#define TESTS_SERVER_SERVICE_HARNESS_H_

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_camera.h"
#include "oskven_entry.grpc.pb.h"
#include "oskven_server.h"
#include "varnel.h"

namespace testsupport {

inline constexpr char kUser[] = "admin";
inline constexpr char kPassword[] = "Secret12";

// Outcome of one RPC as the client sees it.
struct CallResult {
  grpc::Status status;
  bool state = false;
};

// Scripted camera answers.
simulator::Reply CameraAnswer(std::string body);

// The text that a continuous-move body carries for these speeds.
std::string MoveLines(int pan, int tilt, int zoom);
bool IsMove(const simulator::RecordedRequest& request, int pan, int tilt,
            int zoom);
bool IsLight(const simulator::RecordedRequest& request, bool on);

// The service on a real gRPC server (127.0.0.1, a port of the kernel's
// choice) driving a camera object aimed at camera_address, with a fake
// camera there unless with_camera is false (then nothing listens).
class ServiceHarness {
 public:
  explicit ServiceHarness(const std::string& camera_address,
                          bool with_camera = true);
  ~ServiceHarness();

  simulator::FakeCamera& camera() { return *fake_camera_; }
  OskvenServer& service() { return *service_; }
  // For calls that need a context of their own (cancelled ones, say).
  oskentry::OskvenEntry::Stub& stub() { return *stub_; }
  // Requests with valid credentials, in arrival order.
  std::vector<simulator::RecordedRequest> requests() const;

  // Each call waits for its answer, or gives up after timeout when one is
  // given.
  using Timeout = std::optional<std::chrono::milliseconds>;
  CallResult Pan(int direction, Timeout timeout = std::nullopt);
  CallResult Tilt(int direction, Timeout timeout = std::nullopt);
  CallResult Zoom(int direction, Timeout timeout = std::nullopt);
  CallResult Move(const std::string& method, const oskentry::MoveRequest& r,
                  Timeout timeout = std::nullopt);
  CallResult Focus(long multi);
  CallResult Light(bool on, Timeout timeout = std::nullopt);
  CallResult Reset(Timeout timeout = std::nullopt);

  // Stops taking calls and returns once every handler has returned.
  void StopServing();

 private:
  std::unique_ptr<simulator::FakeCamera> fake_camera_;
  std::unique_ptr<Ptz::Varnel> varnel_;
  std::unique_ptr<OskvenServer> service_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<oskentry::OskvenEntry::Stub> stub_;
};

}  // namespace testsupport

#endif  // TESTS_SERVER_SERVICE_HARNESS_H_

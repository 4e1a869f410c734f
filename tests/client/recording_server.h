#ifndef TESTS_CLIENT_RECORDING_SERVER_H_
#define TESTS_CLIENT_RECORDING_SERVER_H_

#include <grpcpp/server.h>
#include <grpcpp/support/status.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace clienttest {

// How the server answers one method.
struct Answer {
  grpc::StatusCode code = grpc::StatusCode::OK;
  std::string message;  // with an error code
  bool state = true;    // with OK
};

// A stand-in for the driver server: records every call as
// "<method> {<request in short text form>}" (so an all-default request reads
// "oskPan {}") and answers as scripted.
class RecordingServer {
 public:
  // Throws std::runtime_error when the address cannot be bound.
  explicit RecordingServer(const std::string& address = "127.0.0.1:48057");
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  void set_answer(const std::string& method, Answer answer);
  // Runs inside each call after it was recorded, before it is answered.
  void set_hook(std::function<void(const std::string& call)> hook);
  // Forgets calls, answers and the hook.
  void reset();
  std::vector<std::string> calls() const;

  class Service;  // the service implementation

 private:
  friend class Service;
  Answer record(const std::string& call);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, Answer> answers_;
  std::function<void(const std::string&)> hook_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace clienttest

#endif  // TESTS_CLIENT_RECORDING_SERVER_H_

#ifndef TESTS_SUPPORT_RECORDING_SERVICE_H_
#define TESTS_SUPPORT_RECORDING_SERVICE_H_

#include <grpcpp/support/status.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "oskven_entry.grpc.pb.h"

namespace testsupport {

// How the service answers one method.
struct Answer {
  grpc::StatusCode code = grpc::StatusCode::OK;
  std::string message;  // with an error code
  bool state = true;    // with OK
};

// A stand-in for the driver's service: overrides all six operations, records
// every call as "<method> {<request in short text form>}" (so an all-default
// request reads "oskPan {}") and answers as scripted, by default OK with
// state true.
class RecordingService final : public oskentry::OskvenEntry::Service {
 public:
  grpc::Status oskPan(grpc::ServerContext*, const oskentry::MoveRequest* r,
                      oskentry::OskCommonReply* reply) override;
  grpc::Status oskTilt(grpc::ServerContext*, const oskentry::MoveRequest* r,
                       oskentry::OskCommonReply* reply) override;
  grpc::Status oskZoom(grpc::ServerContext*, const oskentry::MoveRequest* r,
                       oskentry::OskCommonReply* reply) override;
  grpc::Status oskFocus(grpc::ServerContext*, const oskentry::SintRequest* r,
                        oskentry::OskCommonReply* reply) override;
  grpc::Status oskLight(grpc::ServerContext*, const oskentry::BoolRequest* r,
                        oskentry::OskCommonReply* reply) override;
  grpc::Status oskReset(grpc::ServerContext*, const oskentry::OskNullRequest* r,
                        oskentry::OskCommonReply* reply) override;

  void set_answer(const std::string& method, Answer answer);
  // Runs inside each call after it was recorded, before it is answered.
  void set_hook(std::function<void(const std::string& call)> hook);
  // Forgets calls, answers and the hook.
  void reset();
  std::vector<std::string> calls() const;
  // The methods that ran, in order, without their requests; clears the
  // record.
  std::vector<std::string> TakeMethods();

 private:
  grpc::Status Handle(const std::string& method,
                      const google::protobuf::Message& request,
                      oskentry::OskCommonReply* reply);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, Answer> answers_;
  std::function<void(const std::string&)> hook_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_RECORDING_SERVICE_H_

/*
 * Gives every service operation one shared body: append the operation's name to a list guarded by
 * mutex_ and answer state true. A test can then check which handler a path or stub method actually
 * reached. TakeCalls drains the list between calls. gRPC may run handlers on several threads,
 * which is why both the appends and the drain take the lock.
 */
#include "recording_service.h"

#include <utility>

namespace prototest {

grpc::Status RecordingService::oskPan(grpc::ServerContext*,
                                      const oskentry::MoveRequest*,
                                      oskentry::OskCommonReply* reply) {
  return Record("oskPan", reply);
}

grpc::Status RecordingService::oskTilt(grpc::ServerContext*,
                                       const oskentry::MoveRequest*,
                                       oskentry::OskCommonReply* reply) {
  return Record("oskTilt", reply);
}

grpc::Status RecordingService::oskZoom(grpc::ServerContext*,
                                       const oskentry::MoveRequest*,
                                       oskentry::OskCommonReply* reply) {
  return Record("oskZoom", reply);
}

grpc::Status RecordingService::oskFocus(grpc::ServerContext*,
                                        const oskentry::SintRequest*,
                                        oskentry::OskCommonReply* reply) {
  return Record("oskFocus", reply);
}

grpc::Status RecordingService::oskLight(grpc::ServerContext*,
                                        const oskentry::BoolRequest*,
                                        oskentry::OskCommonReply* reply) {
  return Record("oskLight", reply);
}

grpc::Status RecordingService::oskReset(grpc::ServerContext*,
                                        const oskentry::OskNullRequest*,
                                        oskentry::OskCommonReply* reply) {
  return Record("oskReset", reply);
}

std::vector<std::string> RecordingService::TakeCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  // std::exchange hands back the recorded names and leaves calls_ empty in one step under the
  // lock. A name recorded at the same moment therefore ends up either in this result or in the
  // next one.
  return std::exchange(calls_, {});
}

grpc::Status RecordingService::Record(const char* name,
                                      oskentry::OskCommonReply* reply) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.emplace_back(name);
  }
  reply->set_state(true);
  return grpc::Status::OK;
}

}  // namespace prototest

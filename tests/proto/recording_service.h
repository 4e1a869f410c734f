#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "oskven_entry.grpc.pb.h"

namespace prototest {

// Overrides all six operations; each records its own name and answers
// state true, so a test can tell which operation a call reached.
class RecordingService : public oskentry::OskvenEntry::Service {
 public:
  grpc::Status oskPan(grpc::ServerContext*, const oskentry::MoveRequest*,
                      oskentry::OskCommonReply* reply) override;
  grpc::Status oskTilt(grpc::ServerContext*, const oskentry::MoveRequest*,
                       oskentry::OskCommonReply* reply) override;
  grpc::Status oskZoom(grpc::ServerContext*, const oskentry::MoveRequest*,
                       oskentry::OskCommonReply* reply) override;
  grpc::Status oskFocus(grpc::ServerContext*, const oskentry::SintRequest*,
                        oskentry::OskCommonReply* reply) override;
  grpc::Status oskLight(grpc::ServerContext*, const oskentry::BoolRequest*,
                        oskentry::OskCommonReply* reply) override;
  grpc::Status oskReset(grpc::ServerContext*, const oskentry::OskNullRequest*,
                        oskentry::OskCommonReply* reply) override;

  // Names of the operations that ran, in order; clears the record.
  std::vector<std::string> TakeCalls();

 private:
  grpc::Status Record(const char* name, oskentry::OskCommonReply* reply);

  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace prototest

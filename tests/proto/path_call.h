#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include "oskven_entry.pb.h"

namespace prototest {

struct PathCallResult {
  grpc::Status status;
  bool got_reply = false;  // whether the server sent a reply message at all
  oskentry::OskCommonReply reply;
};

// One unary call on a literal RPC path, bypassing the generated stub, so the
// path itself is what gets tested. Waits at most five seconds.
PathCallResult CallPath(const std::shared_ptr<grpc::Channel>& channel,
                        const std::string& path,
                        const google::protobuf::Message& request);

}  // namespace prototest

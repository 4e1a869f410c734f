#ifndef TESTS_SUPPORT_PATH_CALL_H_
#define TESTS_SUPPORT_PATH_CALL_H_

#include <google/protobuf/message.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <string>

#include "oskven_entry.pb.h"

namespace testsupport {

struct PathCallResult {
  grpc::Status status;
  bool got_reply = false;  // whether the server sent a reply message at all
  std::string body;        // the reply message's bytes
  oskentry::OskCommonReply reply;  // parsed from them
};

// One unary call on a literal RPC path with an arbitrary body, bypassing the
// generated stub and the message classes, so that the path and the bytes
// themselves are what gets tested.
PathCallResult CallPath(const std::shared_ptr<grpc::Channel>& channel,
                        const std::string& path, const std::string& body,
                        std::chrono::seconds timeout = std::chrono::seconds(5));

// The same with the request's encoding as the body.
PathCallResult CallPath(const std::shared_ptr<grpc::Channel>& channel,
                        const std::string& path,
                        const google::protobuf::Message& request,
                        std::chrono::seconds timeout = std::chrono::seconds(5));

}  // namespace testsupport

#endif  // TESTS_SUPPORT_PATH_CALL_H_

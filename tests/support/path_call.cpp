/*
 * Sends one unary call through a generic stub with raw bytes, blocks on a promise the completion
 * callback fulfils, then copies the reply slices into a string and parses them as an
 * OskCommonReply.
 */
#include "path_call.h"

#include <grpcpp/generic/generic_stub.h>

#include <future>
#include <vector>

namespace testsupport {

PathCallResult CallPath(const std::shared_ptr<grpc::Channel>& channel,
                        const std::string& path, const std::string& body,
                        std::chrono::seconds timeout) {
  grpc::Slice slice(body);
  grpc::ByteBuffer request_buffer(&slice, 1);
  grpc::ByteBuffer reply_buffer;

  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + timeout);
  grpc::GenericStub stub(channel);
  // The callback runs on a gRPC thread; blocking on the promise keeps context and buffers alive
  // until the call completes.
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, path, grpc::StubOptions(), &request_buffer,
                 &reply_buffer,
                 [&done](grpc::Status status) { done.set_value(status); });

  PathCallResult result;
  result.status = done.get_future().get();
  result.got_reply = reply_buffer.Valid();
  if (result.got_reply) {
    std::vector<grpc::Slice> slices;
    reply_buffer.Dump(&slices).IgnoreError();
    for (const grpc::Slice& s : slices) {
      result.body.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    // The parse result is not checked; body keeps the raw bytes for checks that need them.
    result.reply.ParseFromString(result.body);
  }
  return result;
}

PathCallResult CallPath(const std::shared_ptr<grpc::Channel>& channel,
                        const std::string& path,
                        const google::protobuf::Message& request,
                        std::chrono::seconds timeout) {
  return CallPath(channel, path, request.SerializeAsString(), timeout);
}

}  // namespace testsupport

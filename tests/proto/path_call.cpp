/*
 * Makes one blocking unary call on any method path through gRPC's generic stub. The request
 * travels as raw serialized bytes, and any reply bytes are parsed as OskCommonReply. A promise
 * turns the asynchronous completion callback into a wait on this thread.
 */
#include "path_call.h"

#include <grpcpp/generic/generic_stub.h>

#include <chrono>
#include <future>
#include <vector>

namespace prototest {

PathCallResult CallPath(const std::shared_ptr<grpc::Channel>& channel,
                        const std::string& path,
                        const google::protobuf::Message& request) {
  const std::string body = request.SerializeAsString();
  grpc::Slice slice(body);
  grpc::ByteBuffer request_buffer(&slice, 1);
  grpc::ByteBuffer reply_buffer;

  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() +
                       std::chrono::seconds(5));
  grpc::GenericStub stub(channel);
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, path, grpc::StubOptions(), &request_buffer,
                 &reply_buffer,
                 [&done](grpc::Status status) { done.set_value(status); });

  PathCallResult result;
  // Blocks until the callback fires. The context, both buffers and done live on this stack frame,
  // so this wait must finish before the function returns.
  result.status = done.get_future().get();
  result.got_reply = reply_buffer.Valid();
  if (result.got_reply) {
    std::vector<grpc::Slice> slices;
    reply_buffer.Dump(&slices).IgnoreError();
    std::string reply_body;
    for (const grpc::Slice& s : slices) {
      reply_body.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    result.reply.ParseFromString(reply_body);
  }
  return result;
}

}  // namespace prototest

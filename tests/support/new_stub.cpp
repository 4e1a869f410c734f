/*
 * Builds a generated stub on a custom channel to a loopback port.
 */
#include "new_stub.h"

#include <grpcpp/grpcpp.h>

#include <string>

namespace testsupport {

std::unique_ptr<oskentry::OskvenEntry::Stub> NewStub(int port) {
  grpc::ChannelArguments args;
  // A local subchannel pool keeps each stub from reusing another stub's connection.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return oskentry::OskvenEntry::NewStub(
      grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                grpc::InsecureChannelCredentials(), args));
}

}  // namespace testsupport

#include "loopback_server.h"

#include <chrono>
#include <stdexcept>

namespace testsupport {

LoopbackServer::LoopbackServer(grpc::Service* service,
                               const std::string& address) {
  grpc::ServerBuilder builder;
  // Without port sharing a second listener on a fixed port makes us fail
  // loudly instead of splitting the calls.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &port_);
  builder.RegisterService(service);
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) {
    throw std::runtime_error("cannot listen on " + address);
  }
}

LoopbackServer::~LoopbackServer() {
  // Bounded, so a stuck call fails the test instead of hanging it.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
}

std::shared_ptr<grpc::Channel> LoopbackServer::NewChannel() const {
  return grpc::CreateChannel("127.0.0.1:" + std::to_string(port_),
                             grpc::InsecureChannelCredentials());
}

}  // namespace testsupport

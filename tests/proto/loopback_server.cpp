/*
 * Starts a real gRPC server on a loopback port chosen by gRPC, which writes the chosen port into
 * port_, and opens channels to that port.
 */
#include "loopback_server.h"

#include <chrono>
#include <stdexcept>
#include <string>

namespace prototest {

LoopbackServer::LoopbackServer(grpc::Service* service) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(),
                           &port_);
  builder.RegisterService(service);
  server_ = builder.BuildAndStart();
  // gRPC leaves the selected port at 0 when binding fails, even if a server object came back, so
  // this check stops a test from dialing port 0.
  if (!server_ || port_ == 0) {
    throw std::runtime_error("loopback gRPC server did not start");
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

}  // namespace prototest

#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>

namespace prototest {

// A real gRPC server on 127.0.0.1 with a port picked by gRPC, so tests can run
// side by side without claiming fixed ports. Shuts the server down on
// destruction; the service must outlive this object.
class LoopbackServer {
 public:
  explicit LoopbackServer(grpc::Service* service);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // A fresh insecure channel to this server.
  std::shared_ptr<grpc::Channel> NewChannel() const;

 private:
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace prototest

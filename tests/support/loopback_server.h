#ifndef TESTS_SUPPORT_LOOPBACK_SERVER_H_
#define TESTS_SUPPORT_LOOPBACK_SERVER_H_

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

namespace testsupport {

// A real gRPC server for one service, by default on 127.0.0.1 with a port
// picked by gRPC so that tests can run side by side without claiming fixed
// ports. Shuts the server down on destruction; the service must outlive
// this object.
class LoopbackServer {
 public:
  // Throws std::runtime_error when the address cannot be bound.
  explicit LoopbackServer(grpc::Service* service,
                          const std::string& address = "127.0.0.1:0");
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

}  // namespace testsupport

#endif  // TESTS_SUPPORT_LOOPBACK_SERVER_H_

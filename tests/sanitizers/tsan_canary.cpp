// Proves that ThreadSanitizer, with our suppressions, still sees a race in a
// handler run by gRPC's threads: this service counts calls without a lock,
// so the run must end with a data-race report naming this file.
#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "oskven_entry.grpc.pb.h"

namespace {

class UnguardedService final : public oskentry::OskvenEntry::Service {
 public:
  grpc::Status oskPan(grpc::ServerContext*, const oskentry::MoveRequest*,
                      oskentry::OskCommonReply* reply) override {
    ++calls_;  // the planted race
    reply->set_state(true);
    return grpc::Status::OK;
  }

 private:
  int calls_ = 0;
};

}  // namespace

int main() {
  const std::string address = "127.0.0.1:30299";
  UnguardedService service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) return 2;
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&address] {
      grpc::ChannelArguments args;
      args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
      auto stub = oskentry::OskvenEntry::NewStub(grpc::CreateCustomChannel(
          address, grpc::InsecureChannelCredentials(), args));
      for (int k = 0; k < 200; ++k) {
        grpc::ClientContext context;
        oskentry::OskCommonReply reply;
        stub->oskPan(&context, oskentry::MoveRequest(), &reply);
      }
    });
  }
  for (std::thread& t : clients) t.join();
  server->Shutdown();
  return 0;
}

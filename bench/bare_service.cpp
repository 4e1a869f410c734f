// The benchmarks' yardstick: an OskvenEntry service built from the same
// generated code that only answers (state false), with no camera, no lock and
// no watchdog. Usage: oskven_bare_service <port>
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "oskven_entry.grpc.pb.h"

namespace {

class BareService final : public oskentry::OskvenEntry::Service {
  grpc::Status oskPan(grpc::ServerContext*, const oskentry::MoveRequest*,
                      oskentry::OskCommonReply*) override {
    return grpc::Status::OK;
  }
  grpc::Status oskTilt(grpc::ServerContext*, const oskentry::MoveRequest*,
                       oskentry::OskCommonReply*) override {
    return grpc::Status::OK;
  }
  grpc::Status oskZoom(grpc::ServerContext*, const oskentry::MoveRequest*,
                       oskentry::OskCommonReply*) override {
    return grpc::Status::OK;
  }
  grpc::Status oskFocus(grpc::ServerContext*, const oskentry::SintRequest*,
                        oskentry::OskCommonReply*) override {
    return grpc::Status::OK;
  }
  grpc::Status oskLight(grpc::ServerContext*, const oskentry::BoolRequest*,
                        oskentry::OskCommonReply*) override {
    return grpc::Status::OK;
  }
  grpc::Status oskReset(grpc::ServerContext*, const oskentry::OskNullRequest*,
                        oskentry::OskCommonReply*) override {
    return grpc::Status::OK;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s <port>\n", argv[0]);
    return 1;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string address = std::string("0.0.0.0:") + argv[1];
  BareService service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) return 1;
  std::printf("[Info] Server listening on %s\n", address.c_str());
  server->Wait();
  return 0;
}

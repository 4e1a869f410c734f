/*
 * Implements ServeBare with a BareService whose six OskvenEntry methods return OK without reading
 * the request or filling the reply, so every reply carries only default fields. ServeBare
 * registers that service on an insecure port on all interfaces and blocks in Wait until the
 * process is stopped.
 */
#include "bare_service.h"

#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <memory>

#include "oskven_entry.grpc.pb.h"

namespace bench {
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

int ServeBare(const std::string& port) {
  // Line buffering sends the "Server listening" line out as soon as it is printed, even when
  // stdout is a pipe; a parent waiting for that text would otherwise wait until the buffer filled.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string address = "0.0.0.0:" + port;
  BareService service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  // BuildAndStart yields null when the server cannot start, for example when the port cannot be
  // bound; that is the only case that returns 1.
  if (!server) return 1;
  std::printf("[Info] Server listening on %s\n", address.c_str());
  server->Wait();
  return 0;
}

}  // namespace bench

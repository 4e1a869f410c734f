/*
 * Forwards PTZ commands to a gRPC server. PtzControlClient methods check the file-scope client
 * that init sets, convert the direction and hand off to PtzControlGrpcClient, which builds the
 * request and runs it through Call. Call makes one blocking stub call with a fresh context and
 * turns a transport failure or a false reply state into false. init must come first; a later init
 * replaces the connection for every caller.
 */
#include "client.h"

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/status.h>

#include <iostream>
#include <utility>

namespace MORVATH {
namespace PTZ {

// The process's one connection to the server.
static std::unique_ptr<PtzControlGrpcClient> client;

namespace {

using Stub = oskentry::OskvenEntry::Stub;

// The shape of every generated blocking method, so one Call template serves all five RPCs.
template <typename Request>
using BlockingCall = grpc::Status (Stub::*)(grpc::ClientContext*,
                                            const Request&,
                                            oskentry::OskCommonReply*);

template <typename Request>
bool Call(Stub& stub, BlockingCall<Request> method, const Request& request) {
  oskentry::OskCommonReply reply;
  // A new context per call, as a gRPC ClientContext is not to be reused across calls.
  grpc::ClientContext context;
  const grpc::Status status = (stub.*method)(&context, request, &reply);
  // True only when the call completed and the reply's state is true.
  if (status.ok()) return reply.state();
  // Flushed at once: the next call may block for a long time.
  std::cout << static_cast<int>(status.error_code()) << ": "
            << status.error_message() << std::endl;
  return false;
}

oskentry::MoveRequest Move(oskentry::Direction direction) {
  oskentry::MoveRequest request;
  request.set_direction(direction);
  return request;
}

}  // namespace

PtzControlGrpcClient::PtzControlGrpcClient(
    std::shared_ptr<grpc::Channel> channel)
    : stub_(oskentry::OskvenEntry::NewStub(channel)) {}

bool PtzControlGrpcClient::oskPan(oskentry::Direction direction) {
  return Call(*stub_, &Stub::oskPan, Move(direction));
}

bool PtzControlGrpcClient::oskTilt(oskentry::Direction direction) {
  return Call(*stub_, &Stub::oskTilt, Move(direction));
}

bool PtzControlGrpcClient::oskZoom(oskentry::Direction direction) {
  return Call(*stub_, &Stub::oskZoom, Move(direction));
}

bool PtzControlGrpcClient::oskLight(bool state) {
  oskentry::BoolRequest request;
  request.set_state(state);
  return Call(*stub_, &Stub::oskLight, request);
}

bool PtzControlGrpcClient::oskReset(bool dummy) {
  oskentry::OskNullRequest request;
  request.set_dummy(dummy);
  return Call(*stub_, &Stub::oskReset, request);
}

// Always true: the channel connects lazily, so an unreachable host shows only at the first call,
// as a false result and a printed error.
bool PtzControlClient::init(const std::string& host, uint16_t port) {
  const std::string target = host + ":" + std::to_string(port);
  auto fresh = std::make_unique<PtzControlGrpcClient>(
      grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
  // The new client is in place before the old one goes away.
  client = std::move(fresh);
  return true;
}

bool PtzControlClient::control_pan(Direction direction) {
  if (!client) return false;
  return client->oskPan(static_cast<oskentry::Direction>(direction));
}

bool PtzControlClient::control_tilt(Direction direction) {
  if (!client) return false;
  return client->oskTilt(static_cast<oskentry::Direction>(direction));
}

bool PtzControlClient::control_zoom(Direction direction) {
  if (!client) return false;
  return client->oskZoom(static_cast<oskentry::Direction>(direction));
}

bool PtzControlClient::control_light(bool on) {
  if (!client) return false;
  return client->oskLight(on);
}

bool PtzControlClient::reset() {
  if (!client) return false;
  // The dummy is always sent as true.
  return client->oskReset(true);
}

}  // namespace PTZ
}  // namespace MORVATH

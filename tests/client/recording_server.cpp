/*
 * Implements RecordingServer: a gRPC server on the given address whose OskvenEntry service sends
 * all six methods through one handler. For each call the handler records the text "<method>
 * {<request>}", runs the hook if one is set, and answers as scripted. Calls arrive on gRPC threads
 * while tests script and read from their own thread, so calls_, answers_ and hook_ are touched
 * only under mutex_. A method with no scripted answer gets a default Answer.
 */
#include "recording_server.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <stdexcept>
#include <utility>

#include "oskven_entry.grpc.pb.h"

namespace clienttest {

class RecordingServer::Service final : public oskentry::OskvenEntry::Service {
 public:
  // The service keeps a reference to its owner. The owner holds the service in service_, so the
  // owner outlives it.
  explicit Service(RecordingServer& owner) : owner_(owner) {}

  grpc::Status oskPan(grpc::ServerContext*, const oskentry::MoveRequest* r,
                      oskentry::OskCommonReply* reply) override {
    return handle("oskPan", *r, reply);
  }
  grpc::Status oskTilt(grpc::ServerContext*, const oskentry::MoveRequest* r,
                       oskentry::OskCommonReply* reply) override {
    return handle("oskTilt", *r, reply);
  }
  grpc::Status oskZoom(grpc::ServerContext*, const oskentry::MoveRequest* r,
                       oskentry::OskCommonReply* reply) override {
    return handle("oskZoom", *r, reply);
  }
  grpc::Status oskFocus(grpc::ServerContext*, const oskentry::SintRequest* r,
                        oskentry::OskCommonReply* reply) override {
    return handle("oskFocus", *r, reply);
  }
  grpc::Status oskLight(grpc::ServerContext*, const oskentry::BoolRequest* r,
                        oskentry::OskCommonReply* reply) override {
    return handle("oskLight", *r, reply);
  }
  grpc::Status oskReset(grpc::ServerContext*, const oskentry::OskNullRequest* r,
                        oskentry::OskCommonReply* reply) override {
    return handle("oskReset", *r, reply);
  }

 private:
  // ShortDebugString of a request whose fields all hold default values is empty, so such a call
  // records as "oskPan {}".
  grpc::Status handle(const std::string& method,
                      const google::protobuf::Message& request,
                      oskentry::OskCommonReply* reply) {
    const Answer answer =
        owner_.record(method + " {" + request.ShortDebugString() + "}");
    // With an error code only the status and message go back, and the reply's state is left unset.
    if (answer.code != grpc::StatusCode::OK) {
      return grpc::Status(answer.code, answer.message);
    }
    reply->set_state(answer.state);
    return grpc::Status::OK;
  }

  RecordingServer& owner_;
};

// server_ is declared after service_, so it is destroyed first and the service outlives the
// running server.
RecordingServer::RecordingServer(const std::string& address)
    : service_(std::make_unique<Service>(*this)) {
  grpc::ServerBuilder builder;
  // Without port sharing a second listener on the port makes us fail loudly
  // instead of splitting the calls.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // AddListeningPort sets the port to 0 when it cannot bind. The check needs it as well as a null
  // server from BuildAndStart.
  int bound_port = 0;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(),
                           &bound_port);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
  if (!server_ || bound_port == 0) {
    throw std::runtime_error("cannot listen on " + address);
  }
}

// Shutdown without a deadline waits for pending calls to finish before the members are destroyed.
RecordingServer::~RecordingServer() { server_->Shutdown(); }

void RecordingServer::set_answer(const std::string& method, Answer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[method] = std::move(answer);
}

void RecordingServer::set_hook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

void RecordingServer::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  answers_.clear();
  hook_ = nullptr;
}

std::vector<std::string> RecordingServer::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// The hook is copied under the lock but called after the lock is released. A hook that blocks, as
// the demo test's does while it waits on a child's output, therefore does not stall set_answer,
// calls() or the recording of other calls.
Answer RecordingServer::record(const std::string& call) {
  std::function<void(const std::string&)> hook;
  Answer answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    hook = hook_;
    // The recorded text begins with the method name, so everything before the first space is the
    // key into answers_.
    const std::string method = call.substr(0, call.find(' '));
    auto it = answers_.find(method);
    if (it != answers_.end()) answer = it->second;
  }
  if (hook) hook(call);
  return answer;
}

}  // namespace clienttest

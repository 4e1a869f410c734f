/*
 * Records and answers calls for a gRPC service. Each of the six overrides passes its method name
 * and request to Handle. Handle appends the call text to calls_ and copies the hook and any
 * scripted Answer under mutex_. It then runs the hook and builds the reply outside the lock. Tests
 * script answers with set_answer before calls arrive and read the record through calls() or
 * TakeMethods().
 */
#include "recording_service.h"

#include <utility>

namespace testsupport {

grpc::Status RecordingService::oskPan(grpc::ServerContext*,
                                      const oskentry::MoveRequest* r,
                                      oskentry::OskCommonReply* reply) {
  return Handle("oskPan", *r, reply);
}

grpc::Status RecordingService::oskTilt(grpc::ServerContext*,
                                       const oskentry::MoveRequest* r,
                                       oskentry::OskCommonReply* reply) {
  return Handle("oskTilt", *r, reply);
}

grpc::Status RecordingService::oskZoom(grpc::ServerContext*,
                                       const oskentry::MoveRequest* r,
                                       oskentry::OskCommonReply* reply) {
  return Handle("oskZoom", *r, reply);
}

grpc::Status RecordingService::oskFocus(grpc::ServerContext*,
                                        const oskentry::SintRequest* r,
                                        oskentry::OskCommonReply* reply) {
  return Handle("oskFocus", *r, reply);
}

grpc::Status RecordingService::oskLight(grpc::ServerContext*,
                                        const oskentry::BoolRequest* r,
                                        oskentry::OskCommonReply* reply) {
  return Handle("oskLight", *r, reply);
}

grpc::Status RecordingService::oskReset(grpc::ServerContext*,
                                        const oskentry::OskNullRequest* r,
                                        oskentry::OskCommonReply* reply) {
  return Handle("oskReset", *r, reply);
}

void RecordingService::set_answer(const std::string& method, Answer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A later answer for the same method replaces the earlier one.
  answers_[method] = std::move(answer);
}

void RecordingService::set_hook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

void RecordingService::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  answers_.clear();
  hook_ = nullptr;
}

std::vector<std::string> RecordingService::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> RecordingService::TakeMethods() {
  std::vector<std::string> methods;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& call : calls_) {
    // Keeps the text up to the first space, so "oskPan {...}" becomes "oskPan".
    methods.push_back(call.substr(0, call.find(' ')));
  }
  calls_.clear();
  return methods;
}

grpc::Status RecordingService::Handle(const std::string& method,
                                      const google::protobuf::Message& request,
                                      oskentry::OskCommonReply* reply) {
  std::function<void(const std::string&)> hook;
  // A default Answer, so a method with nothing scripted gets OK with state true.
  Answer answer;
  const std::string call = method + " {" + request.ShortDebugString() + "}";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    // The hook and answer are copied, so a concurrent set_hook, set_answer or reset cannot change
    // them mid-call.
    hook = hook_;
    auto it = answers_.find(method);
    if (it != answers_.end()) answer = it->second;
  }
  // Outside the lock: a hook may wait for the caller, who may read calls().
  if (hook) hook(call);
  // An error code returns the scripted message and leaves reply untouched.
  if (answer.code != grpc::StatusCode::OK) {
    return grpc::Status(answer.code, answer.message);
  }
  reply->set_state(answer.state);
  return grpc::Status::OK;
}

}  // namespace testsupport

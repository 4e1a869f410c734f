/*
 * Starts real servers whose services override no operation, one operation, or all of them, and
 * calls each one by its literal method path through CallPath. The tests check four things:
 * operations left to the generated base answer UNIMPLEMENTED with no reply body; each path reaches
 * its own handler; a thrown exception becomes UNKNOWN while the server keeps serving; and a non-OK
 * status sends no reply message. Each test builds its own LoopbackServer, so no state carries over
 * between tests.
 */
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "oskven_entry.grpc.pb.h"
#include "path_call.h"
#include "recording_service.h"

namespace {

using testsupport::CallPath;
using testsupport::LoopbackServer;

// One row of the operation table: the name that builds the path, and a request of the matching
// type. The request is a shared_ptr so several rows can point at one object.
struct Method {
  std::string name;
  std::shared_ptr<google::protobuf::Message> request;
};

// Every method with a non-empty request, so the body really gets parsed.
std::vector<Method> AllMethods() {
  // Pan, tilt and zoom all reuse this one MoveRequest. Because posi is not the zero value, the
  // serialized body is not empty.
  auto move = std::make_shared<oskentry::MoveRequest>();
  move->set_direction(oskentry::posi);
  auto sint = std::make_shared<oskentry::SintRequest>();
  // A negative multi still goes on the wire, since proto3 leaves out only the zero default.
  sint->set_multi(-3);
  auto light = std::make_shared<oskentry::BoolRequest>();
  light->set_state(true);
  auto null = std::make_shared<oskentry::OskNullRequest>();
  null->set_dummy(true);
  return {{"oskPan", move},   {"oskTilt", move},   {"oskZoom", move},
          {"oskFocus", sint}, {"oskLight", light}, {"oskReset", null}};
}

// gRPC routes on package, then service, then method. For example, oskPan gives
// /oskentry.OskvenEntry/oskPan.
std::string PathOf(const std::string& method) {
  return "/oskentry.OskvenEntry/" + method;
}

class Bare : public oskentry::OskvenEntry::Service {};

class PanOnly : public oskentry::OskvenEntry::Service {
 public:
  grpc::Status oskPan(grpc::ServerContext*, const oskentry::MoveRequest*,
                      oskentry::OskCommonReply* reply) override {
    reply->set_state(true);
    return grpc::Status::OK;
  }
};

class ThrowingPan : public oskentry::OskvenEntry::Service {
 public:
  grpc::Status oskPan(grpc::ServerContext*, const oskentry::MoveRequest*,
                      oskentry::OskCommonReply*) override {
    throw std::runtime_error("camera went away");
  }
};

class StateThenFailPan : public oskentry::OskvenEntry::Service {
 public:
  grpc::Status oskPan(grpc::ServerContext*, const oskentry::MoveRequest*,
                      oskentry::OskCommonReply* reply) override {
    reply->set_state(true);
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "refused");
  }
};

// Checks the status by name and by its standard number 12, and requires an empty message text and
// no reply body from the base class.
void ExpectUnimplemented(const testsupport::PathCallResult& r) {
  EXPECT_EQ(r.status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(static_cast<int>(r.status.error_code()), 12);
  EXPECT_EQ(r.status.error_message(), "");
  EXPECT_FALSE(r.got_reply);
}

TEST(ServiceBase, NothingOverriddenAnswersUnimplementedEverywhere) {
  Bare service;
  LoopbackServer server(&service);
  auto channel = server.NewChannel();
  for (const Method& m : AllMethods()) {
    SCOPED_TRACE(m.name);
    ExpectUnimplemented(CallPath(channel, PathOf(m.name), *m.request));
  }
}

TEST(ServiceBase, OnlyPanOverriddenServesPanAlone) {
  PanOnly service;
  LoopbackServer server(&service);
  auto channel = server.NewChannel();
  for (const Method& m : AllMethods()) {
    SCOPED_TRACE(m.name);
    auto r = CallPath(channel, PathOf(m.name), *m.request);
    // Only the overridden operation answers; the other five still fall through to the base class.
    if (m.name == "oskPan") {
      EXPECT_TRUE(r.status.ok()) << r.status.error_message();
      ASSERT_TRUE(r.got_reply);
      EXPECT_TRUE(r.reply.state());
    } else {
      ExpectUnimplemented(r);
    }
  }
}

// Pan, tilt and zoom share a request type; each path must still reach its
// own operation.
TEST(ServiceBase, EachPathReachesItsOwnOperation) {
  testsupport::RecordingService service;
  LoopbackServer server(&service);
  auto channel = server.NewChannel();
  for (const Method& m : AllMethods()) {
    SCOPED_TRACE(m.name);
    auto r = CallPath(channel, PathOf(m.name), *m.request);
    EXPECT_TRUE(r.status.ok()) << r.status.error_message();
    ASSERT_TRUE(r.got_reply);
    EXPECT_TRUE(r.reply.state());
    // Draining after every call proves that each call recorded exactly one name, its own, rather
    // than only checking totals at the end.
    EXPECT_EQ(service.TakeMethods(), std::vector<std::string>{m.name});
  }
}

TEST(ServiceBase, ThrowingOperationGivesUnknownAndServerKeepsServing) {
  ThrowingPan service;
  LoopbackServer server(&service);
  auto channel = server.NewChannel();
  oskentry::MoveRequest request;
  request.set_direction(oskentry::stop);
  // A second attempt on the same server and channel shows that the exception did not stop the
  // server from answering.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto r = CallPath(channel, PathOf("oskPan"), request);
    EXPECT_EQ(r.status.error_code(), grpc::StatusCode::UNKNOWN);
    EXPECT_EQ(static_cast<int>(r.status.error_code()), 2);
    EXPECT_EQ(r.status.error_message(), "Unexpected error in RPC handling");
    EXPECT_FALSE(r.got_reply);
  }
}

TEST(ServiceBase, NonOkStatusSendsNoReplyEvenWithStateSet) {
  StateThenFailPan service;
  LoopbackServer server(&service);
  auto channel = server.NewChannel();
  // Left at its default, so this request goes out with an empty body.
  oskentry::MoveRequest request;

  // The handler set state, but a non-OK status leaves the reply buffer invalid, so got_reply is
  // false.
  auto r = CallPath(channel, PathOf("oskPan"), request);
  EXPECT_EQ(r.status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(r.status.error_message(), "refused");
  EXPECT_FALSE(r.got_reply);

  // The same through the generated stub: the caller's reply stays default.
  auto stub = oskentry::OskvenEntry::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() +
                       std::chrono::seconds(5));
  oskentry::OskCommonReply reply;
  grpc::Status status = stub->oskPan(&context, request, &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  // The stub does not fill reply on failure, so state reads its default, false.
  EXPECT_FALSE(reply.state());
}

}  // namespace

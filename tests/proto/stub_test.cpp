/*
 * Exercises the generated client stub against a RecordingService on a LoopbackServer. Each
 * blocking method must reach its own handler, and a call with no server must fail with UNAVAILABLE
 * and write nothing to the checked output. The asynchronous forms must complete through a
 * CompletionQueue, and a prepared call must send nothing until StartCall. Every call and queue
 * wait is bounded by a five-second deadline, so a hang fails the test instead of blocking it.
 */
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "oskven_entry.grpc.pb.h"
#include "output_capture.h"
#include "recording_service.h"

namespace {

using testsupport::LoopbackServer;
using testsupport::RecordingService;

// Computed fresh at each use, because a deadline is an absolute time point.
std::chrono::system_clock::time_point InFiveSeconds() {
  return std::chrono::system_clock::now() + std::chrono::seconds(5);
}

TEST(Stub, EachBlockingMethodReachesItsOwnOperation) {
  RecordingService service;
  LoopbackServer server(&service);
  auto stub = oskentry::OskvenEntry::NewStub(server.NewChannel());

  using Call = std::function<grpc::Status(grpc::ClientContext*,
                                          oskentry::OskCommonReply*)>;
  struct Row {
    std::string operation;
    Call call;
  };
  // Each row wraps one stub method with a default request. The lambdas capture stub by reference,
  // which is fine because the table lives in the same scope.
  const Row rows[] = {
      {"oskPan",
       [&](auto* c, auto* r) {
         return stub->oskPan(c, oskentry::MoveRequest(), r);
       }},
      {"oskTilt",
       [&](auto* c, auto* r) {
         return stub->oskTilt(c, oskentry::MoveRequest(), r);
       }},
      {"oskZoom",
       [&](auto* c, auto* r) {
         return stub->oskZoom(c, oskentry::MoveRequest(), r);
       }},
      {"oskFocus",
       [&](auto* c, auto* r) {
         return stub->oskFocus(c, oskentry::SintRequest(), r);
       }},
      {"oskLight",
       [&](auto* c, auto* r) {
         return stub->oskLight(c, oskentry::BoolRequest(), r);
       }},
      {"oskReset",
       [&](auto* c, auto* r) {
         return stub->oskReset(c, oskentry::OskNullRequest(), r);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.operation);
    // A ClientContext serves a single call, so each row gets a new one.
    grpc::ClientContext context;
    context.set_deadline(InFiveSeconds());
    oskentry::OskCommonReply reply;
    grpc::Status status = row.call(&context, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_TRUE(reply.state());
    // Draining after each row checks that exactly one handler ran and that it was the one named in
    // the row.
    EXPECT_EQ(service.TakeMethods(), std::vector<std::string>{row.operation});
  }
}

TEST(Stub, BlockingCallWithNoServerFailsSilently) {
  // The inner block destroys the stub and channel before out() and err() are read, so anything
  // written while they shut down is also checked.
  testsupport::OutputCapture output;
  grpc::Status status;
  {
    // Port 1 on loopback: nothing listens there.
    auto stub = oskentry::OskvenEntry::NewStub(
        grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    context.set_deadline(InFiveSeconds());
    oskentry::MoveRequest request;
    request.set_direction(oskentry::posi);
    oskentry::OskCommonReply reply;
    // Nothing listens on this port, so the call fails and reply stays at its default.
    status = stub->oskPan(&context, request, &reply);
    EXPECT_FALSE(reply.state());
  }
  const std::string out = output.out();
  const std::string err = output.err();
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE)
      << status.error_message();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

// Waits for one completion on the queue and checks it is the expected tag.
void ExpectCompletion(grpc::CompletionQueue* cq, void* tag) {
  // AsyncNext returns TIMEOUT rather than hanging if no event arrives in five seconds. ASSERT_EQ
  // then returns from this helper before the tag is compared.
  void* got_tag = nullptr;
  bool ok = false;
  ASSERT_EQ(cq->AsyncNext(&got_tag, &ok, InFiveSeconds()),
            grpc::CompletionQueue::GOT_EVENT);
  EXPECT_EQ(got_tag, tag);
  EXPECT_TRUE(ok);
}

TEST(Stub, StartedAsyncCallCompletesThroughQueue) {
  RecordingService service;
  LoopbackServer server(&service);
  auto stub = oskentry::OskvenEntry::NewStub(server.NewChannel());

  grpc::CompletionQueue cq;
  grpc::ClientContext context;
  context.set_deadline(InFiveSeconds());
  oskentry::MoveRequest request;
  request.set_direction(oskentry::posi);
  oskentry::OskCommonReply reply;
  grpc::Status status;
  // Only the address of tag matters: it is what marks this call's completion on the queue.
  int tag = 0;
  // The public wrapper hands back the raw started form's reader.
  auto reader = stub->AsyncoskPan(&context, request, &cq);
  // Finish records where the reply and status will go and which tag marks completion. Both are
  // valid only after the queue hands back that tag.
  reader->Finish(&reply, &status, &tag);
  ExpectCompletion(&cq, &tag);
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_TRUE(reply.state());
  EXPECT_EQ(service.TakeMethods(), std::vector<std::string>{"oskPan"});
}

TEST(Stub, PreparedAsyncCallWaitsForStartCall) {
  RecordingService service;
  LoopbackServer server(&service);
  auto channel = server.NewChannel();
  auto stub = oskentry::OskvenEntry::NewStub(channel);

  grpc::CompletionQueue cq;
  grpc::ClientContext context;
  context.set_deadline(InFiveSeconds());
  oskentry::MoveRequest request;
  request.set_direction(oskentry::posi);
  oskentry::OskCommonReply reply;
  grpc::Status status;
  int tag = 0;
  // Prepared but not started, so no request has been sent yet.
  auto reader = stub->PrepareAsyncoskPan(&context, request, &cq);

  // A tilt call round trip on the same channel and queue after preparing.
  // Polling the queue drives every started call on it, so a pan that had gone
  // out would reach the server ahead of the tilt.
  {
    grpc::ClientContext tilt_context;
    tilt_context.set_deadline(InFiveSeconds());
    oskentry::OskCommonReply tilt_reply;
    grpc::Status tilt_status;
    int tilt_tag = 0;
    auto tilt = stub->AsyncoskTilt(&tilt_context, oskentry::MoveRequest(), &cq);
    tilt->Finish(&tilt_reply, &tilt_status, &tilt_tag);
    ExpectCompletion(&cq, &tilt_tag);
    ASSERT_TRUE(tilt_status.ok()) << tilt_status.error_message();
  }
  // Only tilt was recorded, which shows the prepared pan never reached the server.
  EXPECT_EQ(service.TakeMethods(), std::vector<std::string>{"oskTilt"});

  // StartCall sends the prepared pan; from here on it completes exactly like the started form in
  // the test above.
  reader->StartCall();
  reader->Finish(&reply, &status, &tag);
  ExpectCompletion(&cq, &tag);
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_TRUE(reply.state());
  EXPECT_EQ(service.TakeMethods(), std::vector<std::string>{"oskPan"});
}

TEST(Stub, AsyncInterfaceIsStablePerStub) {
  // Nothing needs to listen on this address, because only stub objects are compared and no call is
  // made.
  auto channel =
      grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials());
  auto first = oskentry::OskvenEntry::NewStub(channel);
  auto second = oskentry::OskvenEntry::NewStub(channel);
  // async() must return the same non-null pointer on every call for one stub, and a different
  // pointer for a second stub on the same channel.
  class oskentry::OskvenEntry::Stub::async* a = first->async();
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(first->async(), a);
  EXPECT_EQ(first->async(), a);
  EXPECT_NE(second->async(), a);
  EXPECT_EQ(second->async(), second->async());
}

}  // namespace

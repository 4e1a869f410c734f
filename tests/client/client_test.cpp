#include "client.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "output_capture.h"
#include "recording_service.h"

namespace {

using MORVATH::PTZ::Direction;
using MORVATH::PTZ::PtzControlClient;
using testsupport::Answer;
using testsupport::LoopbackServer;
using testsupport::RecordingService;

struct Operation {
  const char* name;
  std::function<bool(PtzControlClient&)> call;
  const char* method;
  const char* sent;  // as the recording service writes it
};

// A function-local static, built on the first call. Other tests use index 0 as the "pan positive"
// row, whose method is oskPan.
const std::vector<Operation>& Operations() {
  static const std::vector<Operation> operations = {
      {"pan positive",
       [](PtzControlClient& c) {
         return c.control_pan(MORVATH::PTZ::POSITIVE);
       },
       "oskPan", "oskPan {direction: posi}"},
      // nega is the default value: nothing goes on the wire.
      {"pan negative",
       [](PtzControlClient& c) {
         return c.control_pan(MORVATH::PTZ::NEGATIVE);
       },
       "oskPan", "oskPan {}"},
      {"tilt 5",
       [](PtzControlClient& c) {
         // 5 matches no named direction. The client passes the number through unchanged, so the
         // service sees "direction: 5".
         return c.control_tilt(static_cast<Direction>(5));
       },
       "oskTilt", "oskTilt {direction: 5}"},
      {"zoom stop",
       [](PtzControlClient& c) { return c.control_zoom(MORVATH::PTZ::STOP); },
       "oskZoom", "oskZoom {direction: stop}"},
      {"zoom positive",
       [](PtzControlClient& c) {
         return c.control_zoom(MORVATH::PTZ::POSITIVE);
       },
       "oskZoom", "oskZoom {direction: posi}"},
      {"light on", [](PtzControlClient& c) { return c.control_light(true); },
       "oskLight", "oskLight {state: true}"},
      {"light off", [](PtzControlClient& c) { return c.control_light(false); },
       "oskLight", "oskLight {}"},
      {"reset", [](PtzControlClient& c) { return c.reset(); }, "oskReset",
       "oskReset {dummy: true}"},
  };
  return operations;
}

// One server for the whole program; each case connects afresh.
class ClientTest : public testing::Test {
 protected:
  // Both objects are static and raw so that they live across every test in the suite.
  static void SetUpTestSuite() {
    service_ = new RecordingService();
    server_ = new LoopbackServer(service_, "127.0.0.1:48057");
  }
  static void TearDownTestSuite() {
    // The server was given the service's pointer, so it is deleted first.
    delete server_;
    server_ = nullptr;
    delete service_;
    service_ = nullptr;
  }
  // Clearing the service stops one test's scripted answers or recorded calls from leaking into the
  // next. init runs again in every test because LaterInitReplacesTheConnection and
  // NothingListening... point the connection elsewhere.
  void SetUp() override {
    service_->reset();
    ASSERT_TRUE(control_.init("127.0.0.1", 48057));
  }

  // Runs one operation; returns its result and what it printed.
  bool Run(const Operation& operation, std::string* out) {
    // Capture is scoped to this one call, so only that call's output is checked.
    testsupport::OutputCapture output;
    const bool result = operation.call(control_);
    *out = output.out();
    return result;
  }

  static RecordingService* service_;
  static LoopbackServer* server_;
  PtzControlClient control_;
};

RecordingService* ClientTest::service_ = nullptr;
LoopbackServer* ClientTest::server_ = nullptr;

TEST_F(ClientTest, SendsTheRequestAndReturnsTheRepliedState) {
  // Both reply states are tried, so a client that always returned true or always returned false
  // would fail.
  for (bool state : {true, false}) {
    for (const Operation& operation : Operations()) {
      SCOPED_TRACE(std::string(operation.name) +
                   (state ? ", true" : ", false"));
      service_->reset();
      service_->set_answer(operation.method,
                           Answer{grpc::StatusCode::OK, "", state});
      std::string out;
      EXPECT_EQ(Run(operation, &out), state);
      EXPECT_EQ(out, "");
      EXPECT_EQ(service_->calls(), std::vector<std::string>{operation.sent});
    }
  }
}

TEST_F(ClientTest, ErrorStatusPrintsCodeAndMessageAndReturnsFalse) {
  for (const Operation& operation : Operations()) {
    SCOPED_TRACE(operation.name);
    service_->reset();
    service_->set_answer(operation.method, Answer{grpc::StatusCode::ABORTED,
                                                  "camera busy", true});
    std::string out;
    EXPECT_FALSE(Run(operation, &out));
    // ABORTED is status code 10, so the line reads "10: camera busy". The request must still have
    // reached the service exactly once.
    EXPECT_EQ(out, "10: camera busy\n");
    EXPECT_EQ(service_->calls(), std::vector<std::string>{operation.sent});
  }
}

TEST_F(ClientTest, ErrorLineCarriesTheMessageAsGiven) {
  struct Case {
    Answer answer;
    const char* line;
  };
  // UNKNOWN is 2, UNIMPLEMENTED is 12 and NOT_FOUND is 5. An empty message still leaves the space
  // after the colon, and colons inside a message pass through untouched.
  const Case cases[] = {
      {{grpc::StatusCode::UNKNOWN, "Unexpected error in RPC handling", true},
       "2: Unexpected error in RPC handling\n"},
      {{grpc::StatusCode::UNIMPLEMENTED, "", true}, "12: \n"},
      {{grpc::StatusCode::NOT_FOUND, "a: b: c", true}, "5: a: b: c\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // There is no reset inside this loop: each set_answer replaces the previous oskPan answer.
    service_->set_answer("oskPan", c.answer);
    std::string out;
    EXPECT_FALSE(Run(Operations()[0], &out));
    EXPECT_EQ(out, c.line);
  }
}

// UNAVAILABLE is code 14. Only the prefix and a single trailing newline are checked, because the
// rest of the message comes from gRPC.
TEST_F(ClientTest, NothingListeningGivesOneUnavailableLinePerCall) {
  // Port 0: init still succeeds, the failure shows at each call.
  ASSERT_TRUE(control_.init("127.0.0.1", 0));
  for (const Operation& operation : Operations()) {
    SCOPED_TRACE(operation.name);
    std::string out;
    EXPECT_FALSE(Run(operation, &out));
    EXPECT_EQ(out.rfind("14: ", 0), 0u) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  }
  EXPECT_TRUE(service_->calls().empty());
}

// The call reaches the service on 48057, so the second init is the one that counts.
TEST_F(ClientTest, LaterInitReplacesTheConnection) {
  ASSERT_TRUE(control_.init("127.0.0.1", 0));
  ASSERT_TRUE(control_.init("127.0.0.1", 48057));
  std::string out;
  EXPECT_TRUE(Run(Operations()[0], &out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(service_->calls(), std::vector<std::string>{Operations()[0].sent});
}

TEST_F(ClientTest, ObjectsShareTheOneConnection) {
  // other's reset reaches the service through the connection that the fixture's control_.init set
  // up.
  PtzControlClient other;  // never initialised itself
  EXPECT_TRUE(other.reset());
  EXPECT_EQ(service_->calls(),
            std::vector<std::string>{"oskReset {dummy: true}"});
}

}  // namespace

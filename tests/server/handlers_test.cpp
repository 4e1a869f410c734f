// Handlers on a real gRPC server against the fake camera; nothing here
// waits for the watchdog, so every case finishes well within one tick.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "output_capture.h"
#include "service_harness.h"

namespace {

using testsupport::CallResult;
using testsupport::CameraAnswer;
using testsupport::IsLight;
using testsupport::IsMove;
using testsupport::OutputCapture;
using testsupport::ServiceHarness;
// Address of the fake camera that the fixture's harness talks to; each test gets its own harness
// on it.
constexpr char kCamera[] = "127.0.0.50";
// Nothing listens here, so every camera call fails at once.
constexpr char kNoCamera[] = "127.0.0.51";

// Raw direction values cast to oskentry::Direction: 0 nega, 1 stop, 2 posi, so anything outside
// 0..2 is out of range for the handlers.
constexpr int kNega = 0;
constexpr int kStop = 1;
constexpr int kPosi = 2;

// Builds a camera ResponseStatus reply with the given statusString; the tests use it as an
// override so that move and light commands come back as failed.
std::string StatusNot(const std::string& text) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ResponseStatus>"
         "<statusString>" +
         text + "</statusString></ResponseStatus>\n";
}

// A fresh harness per test means every axis starts at stop and the light state starts unknown.
class HandlersTest : public ::testing::Test {
 protected:
  ServiceHarness harness_{kCamera};
};

// Pan starts at stop, so posi differs and goes out as one move with pan speed 60, answered true
// and logged once.
TEST_F(HandlersTest, FirstPanPosiSendsPanSixtyAndLogsClockwise) {
  OutputCapture output;
  const CallResult result = harness_.Pan(kPosi);
  ASSERT_TRUE(result.status.ok());
  EXPECT_TRUE(result.state);
  const auto requests = harness_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(IsMove(requests[0], 60, 0, 0)) << requests[0].body;
  EXPECT_EQ(output.out(), "[Info] oskPan: direction clockwise.\n");
}

// A direction equal to the remembered one reaches neither the camera nor the log, and the answer
// is false.
TEST_F(HandlersTest, RepeatedDirectionSendsNothingAndAnswersFalse) {
  ASSERT_TRUE(harness_.Pan(kPosi).state);
  OutputCapture output;
  const CallResult repeat = harness_.Pan(kPosi);
  ASSERT_TRUE(repeat.status.ok());
  EXPECT_FALSE(repeat.state);
  EXPECT_EQ(harness_.requests().size(), 1u);
  EXPECT_EQ(output.out(), "");
}

// Axes start at stop, so a stop on any of them is a repeat and nothing is sent.
TEST_F(HandlersTest, StopAtStartSendsNothing) {
  OutputCapture output;
  for (const CallResult& r :
       {harness_.Pan(kStop), harness_.Tilt(kStop), harness_.Zoom(kStop)}) {
    ASSERT_TRUE(r.status.ok());
    EXPECT_FALSE(r.state);
  }
  EXPECT_TRUE(harness_.requests().empty());
  EXPECT_EQ(output.out(), "");
}

// The move body carries all three speeds, so tilt (0, 60, 0) halts the pan at the camera, but pan
// still remembers posi: the third call is a repeat and only two requests exist.
TEST_F(HandlersTest, TiltAfterPanStopsPanAtCameraButPanStaysRemembered) {
  ASSERT_TRUE(harness_.Pan(kPosi).state);
  EXPECT_TRUE(harness_.Tilt(kPosi).state);
  EXPECT_FALSE(harness_.Pan(kPosi).state);
  const auto requests = harness_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(IsMove(requests[1], 0, 60, 0)) << requests[1].body;
}

// A default MoveRequest has direction 0, which is nega, so it is sent as pan -60.
TEST_F(HandlersTest, EmptyMoveRequestMeansNega) {
  OutputCapture output;
  const CallResult result = harness_.Move("oskPan", oskentry::MoveRequest());
  EXPECT_TRUE(result.state);
  const auto requests = harness_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(IsMove(requests[0], -60, 0, 0)) << requests[0].body;
  EXPECT_EQ(output.out(), "[Info] oskPan: direction counterclockwise.\n");
}

// Every command of every axis: its speeds and its line.
TEST_F(HandlersTest, EachAxisAndDirectionSendsItsSpeedsAndLogsItsLine) {
  // One row per command: the RPC name, the raw direction, the three speeds expected in the move
  // body and the expected log line.
  struct Case {
    const char* method;
    int direction;
    int pan, tilt, zoom;
    const char* line;
  };
  const Case cases[] = {
      {"oskPan", kPosi, 60, 0, 0, "[Info] oskPan: direction clockwise.\n"},
      {"oskPan", kNega, -60, 0, 0,
       "[Info] oskPan: direction counterclockwise.\n"},
      {"oskPan", kStop, 0, 0, 0, "[Info] oskPan: direction stop.\n"},
      {"oskTilt", kPosi, 0, 60, 0, "[Info] oskTilt: direction up.\n"},
      {"oskTilt", kNega, 0, -60, 0, "[Info] oskTilt: direction down.\n"},
      {"oskTilt", kStop, 0, 0, 0, "[Info] oskTilt: direction stop.\n"},
      {"oskZoom", kPosi, 0, 0, 60, "[Info] oskZoom: zoom +.\n"},
      {"oskZoom", kNega, 0, 0, -60, "[Info] oskZoom: zoom -.\n"},
      {"oskZoom", kStop, 0, 0, 0, "[Info] oskZoom: zoom stop.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.direction));
    // Only requests are cleared, not remembered directions, so row order matters: within each axis
    // posi, nega, stop each differ from the row before (pan stop follows nega and sends 0,0,0),
    // and each axis starts from stop.
    harness_.camera().clear_requests();
    OutputCapture output;
    oskentry::MoveRequest request;
    request.set_direction(static_cast<oskentry::Direction>(c.direction));
    const CallResult result = harness_.Move(c.method, request);
    ASSERT_TRUE(result.status.ok());
    EXPECT_TRUE(result.state);
    const auto requests = harness_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(IsMove(requests[0], c.pan, c.tilt, c.zoom)) << requests[0].body;
    EXPECT_EQ(output.out(), c.line);
  }
}

// 3, -1 and 1000 give an ok status and false with no request or line, yet replace the remembered
// direction; after the first pass pan holds posi, and -1 then makes the next posi differ again.
TEST_F(HandlersTest, DirectionOutsideRangeSendsNothingAndIsRemembered) {
  for (int direction : {3, -1, 1000}) {
    SCOPED_TRACE(direction);
    harness_.camera().clear_requests();
    OutputCapture output;
    const CallResult odd = harness_.Pan(direction);
    ASSERT_TRUE(odd.status.ok());
    EXPECT_FALSE(odd.state);
    EXPECT_TRUE(harness_.requests().empty());
    EXPECT_EQ(output.out(), "");
    // Remembered, so a following posi differs and goes out.
    EXPECT_TRUE(harness_.Pan(kPosi).state);
    const auto requests = harness_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(IsMove(requests[0], 60, 0, 0));
  }
}

// Focus answers false for any value and never contacts the camera or logs.
TEST_F(HandlersTest, FocusDoesNothing) {
  OutputCapture output;
  for (long multi : {0L, 5L, -7L}) {
    const CallResult result = harness_.Focus(multi);
    ASSERT_TRUE(result.status.ok());
    EXPECT_FALSE(result.state);
  }
  EXPECT_TRUE(harness_.requests().empty());
  EXPECT_EQ(output.out(), "");
}

// A failed reply is answered false and logged, but not remembered, so the repeat goes out again
// (two requests); after a success the repeat is suppressed, giving three requests in all.
TEST_F(HandlersTest, FailedMoveIsLoggedAnsweredFalseAndSentAgainOnRepeat) {
  harness_.camera().set_override(CameraAnswer(StatusNot("Invalid Operation")));
  OutputCapture output;
  EXPECT_FALSE(harness_.Zoom(kPosi).state);
  EXPECT_FALSE(harness_.Zoom(kPosi).state);
  EXPECT_EQ(harness_.requests().size(), 2u);
  EXPECT_EQ(output.out(), "[Info] oskZoom: zoom +.\n[Info] oskZoom: zoom +.\n");
  // Once the camera takes it, the repeat is suppressed again.
  harness_.camera().set_override(std::nullopt);
  EXPECT_TRUE(harness_.Zoom(kPosi).state);
  EXPECT_FALSE(harness_.Zoom(kPosi).state);
  EXPECT_EQ(harness_.requests().size(), 3u);
}

// Requests are tilt, pan, the failed nega pan, then pan posi at index 3 and tilt posi at index 4;
// both are sent although they match the directions before the failure.
TEST_F(HandlersTest, FailedMoveLeavesEveryAxisUnknownUntilOneIsConfirmed) {
  ASSERT_TRUE(harness_.Tilt(kPosi).state);
  ASSERT_TRUE(harness_.Pan(kPosi).state);
  harness_.camera().set_override(CameraAnswer(StatusNot("Error")));
  EXPECT_FALSE(harness_.Pan(kNega).state);
  harness_.camera().set_override(std::nullopt);
  // The camera may pan either way, so the direction before goes out too;
  // and the failed command, carrying all three speeds, may or may not have
  // halted the tilt.
  EXPECT_TRUE(harness_.Pan(kPosi).state);
  EXPECT_TRUE(harness_.Tilt(kPosi).state);
  // Confirmed: repeats are suppressed again.
  EXPECT_FALSE(harness_.Pan(kPosi).state);
  EXPECT_FALSE(harness_.Tilt(kPosi).state);
  const auto requests = harness_.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_TRUE(IsMove(requests[3], 60, 0, 0));
  EXPECT_TRUE(IsMove(requests[4], 0, 60, 0));
}

// A harness without a fake camera at an address nothing listens on: every connection fails, yet
// the RPC status stays ok and each call is logged and answered false.
TEST(UnreachableCameraTest, MoveIsLoggedAnsweredFalseAndTriedAgain) {
  ServiceHarness harness(kNoCamera, /*with_camera=*/false);
  OutputCapture output;
  for (int i = 0; i < 2; ++i) {
    const CallResult result = harness.Zoom(kPosi);
    ASSERT_TRUE(result.status.ok());
    EXPECT_FALSE(result.state);
  }
  EXPECT_EQ(output.out(), "[Info] oskZoom: zoom +.\n[Info] oskZoom: zoom +.\n");
}

// The state echoes the light requested; the second on matches the remembered state, so one request
// and one line.
TEST_F(HandlersTest, SecondLightOnSendsAndPrintsNothing) {
  OutputCapture output;
  EXPECT_TRUE(harness_.Light(true).state);
  EXPECT_TRUE(harness_.Light(true).state);
  const auto requests = harness_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(IsLight(requests[0], true)) << requests[0].body;
  EXPECT_EQ(output.out(), "[Info] oskLight: light on.\n");
}

// After on, off differs, so it is sent and logged; state is false because it reflects the light
// now off.
TEST_F(HandlersTest, LightOffAfterOnSendsOffAndLogsIt) {
  ASSERT_TRUE(harness_.Light(true).state);
  OutputCapture output;
  const CallResult off = harness_.Light(false);
  ASSERT_TRUE(off.status.ok());
  EXPECT_FALSE(off.state);
  const auto requests = harness_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(IsLight(requests[1], false)) << requests[1].body;
  EXPECT_EQ(output.out(), "[Info] oskLight: light off.\n");
}

// The light starts unknown, so even an off goes out and is logged.
TEST_F(HandlersTest, FirstLightRequestIsSentEvenWhenOff) {
  OutputCapture output;
  EXPECT_FALSE(harness_.Light(false).state);
  const auto requests = harness_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(IsLight(requests[0], false));
  EXPECT_EQ(output.out(), "[Info] oskLight: light off.\n");
}

// Requests are off (0), on (1), on (2), off (3); a refused on still answers true because state
// echoes the request, and being unremembered it is sent again.
TEST_F(HandlersTest, FailedLightEchoesRequestAndIsSentAgain) {
  ASSERT_TRUE(harness_.Light(false).status.ok());
  harness_.camera().set_override(CameraAnswer(StatusNot("Busy")));
  OutputCapture output;
  for (int i = 0; i < 2; ++i) {
    const CallResult on = harness_.Light(true);
    ASSERT_TRUE(on.status.ok());
    EXPECT_TRUE(on.state);
  }
  EXPECT_EQ(output.out(),
            "[Info] oskLight: light on.\n[Info] oskLight: light on.\n");
  harness_.camera().set_override(std::nullopt);
  // A failed "on" may have been carried out, so "off" goes out as well, and
  // once confirmed it is a repeat again.
  EXPECT_FALSE(harness_.Light(false).state);
  EXPECT_FALSE(harness_.Light(false).state);
  const auto requests = harness_.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_TRUE(IsLight(requests[1], true));
  EXPECT_TRUE(IsLight(requests[2], true));
  EXPECT_TRUE(IsLight(requests[3], false));
}

// The reset reads the position by GET on absoluteEx first; this reply holds only azimuth, so the
// handler throws before any home command or pause.
TEST_F(HandlersTest, ResetWithUnreadablePositionFailsWithoutHomeOrLog) {
  harness_.camera().set_reply(
      "GET", "/ISAPI/PTZCtrl/channels/1/absoluteEx",
      CameraAnswer("<?xml version=\"1.0\"?>\n<PTZAbsoluteEx>"
                   "<azimuth>1.0</azimuth></PTZAbsoluteEx>\n"));
  OutputCapture output;
  // Timing shows the failure came before the 2 s pause.
  const auto start = std::chrono::steady_clock::now();
  const CallResult result = harness_.Reset();
  // The pause alone would take 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(1900));
  // gRPC turns an exception escaping a synchronous handler into UNKNOWN with this message.
  EXPECT_EQ(result.status.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(result.status.error_message(), "Unexpected error in RPC handling");
  const auto requests = harness_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(output.out(), "");
  // The lock went with the exception: the next call is served.
  EXPECT_TRUE(harness_.Pan(kPosi).state);
  EXPECT_EQ(harness_.requests().size(), 2u);
}

// The tilt left an axis moving, so Shutdown sends one stop with all speeds 0.
TEST_F(HandlersTest, ShutdownStopsTheCameraOnlyWhenSomethingMoves) {
  ASSERT_TRUE(harness_.Tilt(kNega).state);
  harness_.service().Shutdown();
  auto requests = harness_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(IsMove(requests[1], 0, 0, 0)) << requests[1].body;
}

TEST_F(HandlersTest, ShutdownStopsAfterAMoveWhoseAnswerFailed) {
  // The camera may have carried out the move although its answer was lost;
  // the pan direction went back to stop all the same.
  simulator::Reply close;
  // kClose has the camera drop the connection without an answer, so the pan reports false while
  // the move may have run; only the first and last requests are checked.
  close.behaviour = simulator::Behaviour::kClose;
  harness_.camera().set_override(close);
  ASSERT_FALSE(harness_.Pan(kPosi).state);
  harness_.camera().set_override(std::nullopt);
  harness_.service().Shutdown();
  const auto requests = harness_.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(IsMove(requests.front(), 60, 0, 0)) << requests.front().body;
  EXPECT_TRUE(IsMove(requests.back(), 0, 0, 0)) << requests.back().body;
}

// Requests are light, pan posi and pan stop; the light does not count as movement and every axis
// is back at stop, so Shutdown adds nothing.
TEST(ShutdownIdleTest, SendsNothingWhenEveryAxisIsStopped) {
  ServiceHarness harness(kCamera);
  ASSERT_TRUE(harness.Light(true).state);
  ASSERT_TRUE(harness.Pan(kPosi).state);
  ASSERT_TRUE(harness.Pan(kStop).state);
  harness.service().Shutdown();
  EXPECT_EQ(harness.requests().size(), 3u);
}

}  // namespace

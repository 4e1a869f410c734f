/*
 * Tests Varnel's auxiliary-device switch and its home-position command against a fake camera. The
 * tests check the exact PUT targets and bodies, argument checks that stop before any request is
 * sent, and the return codes and stderr lines for status, parse and connection failures. Each
 * fixture test builds a CameraFixture at kAddress. The unreachable-camera test instead builds a
 * Varnel alone, at an address where nothing listens.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera_fixture.h"
#include "case_name.h"
#include "expected_text.h"
#include "output_capture.h"

namespace {

using testsupport::answer;
using testsupport::body_of;
using testsupport::CameraFixture;
using testsupport::OutputCapture;

constexpr char kAddress[] = "127.0.0.23";
constexpr char kRefusingAddress[] = "127.0.0.27";  // nothing listens there
constexpr char kAuxTarget[] = "/ISAPI/PTZCtrl/channels/1/auxcontrols/1";
constexpr char kHomeTarget[] = "/ISAPI/PTZCtrl/channels/1/homeposition/goto";

class AuxTest : public testing::Test {
 protected:
  CameraFixture f_{kAddress};
};

struct AuxCase {
  const char* name;
  Ptz::PtzAux aux;
  Ptz::PtzStatus status;
  std::string type_text;
  std::string status_text;
};

void PrintTo(const AuxCase& c, std::ostream* os) { *os << c.name; }

class SetPtzAuxBodies : public AuxTest,
                        public testing::WithParamInterface<AuxCase> {};

// A success prints nothing on stdout or stderr.
TEST_P(SetPtzAuxBodies, SendsOnePutWithExactBody) {
  const AuxCase& c = GetParam();
  OutputCapture output;
  EXPECT_EQ(f_.varnel.set_ptz_aux(c.aux, c.status), 0);
  EXPECT_EQ(output.err(), "");
  EXPECT_EQ(output.out(), "");
  const simulator::RecordedRequest request = f_.only_request();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, kAuxTarget);
  EXPECT_EQ(request.header("Content-Type"), testsupport::kXmlContentType);
  // The children appear in name order: id, status, type; id is always 1, matching the /1 at the
  // end of the target.
  EXPECT_EQ(request.body, body_of("PTZAux", {{"id", "1"},
                                             {"status", c.status_text},
                                             {"type", c.type_text}}));
}

// Type texts are the upper-case device names and status texts are lower case.
INSTANTIATE_TEST_SUITE_P(
    Devices, SetPtzAuxBodies,
    testing::Values(AuxCase{"LightOn", Ptz::LIGHT, Ptz::ON, "LIGHT", "on"},
                    AuxCase{"FanOff", Ptz::FAN, Ptz::OFF, "FAN", "off"},
                    AuxCase{"WiperOn", Ptz::WIPER, Ptz::ON, "WIPER", "on"}),
    testsupport::CaseName());

struct BadArgumentCase {
  const char* name;
  int aux;
  int status;
  std::string line;
};

void PrintTo(const BadArgumentCase& c, std::ostream* os) { *os << c.name; }

class SetPtzAuxBadArguments
    : public AuxTest,
      public testing::WithParamInterface<BadArgumentCase> {};

// requests() holds every request, authenticated or not, so an empty log proves nothing at all was
// sent.
TEST_P(SetPtzAuxBadArguments, RefusedBeforeAnythingIsSent) {
  const BadArgumentCase& c = GetParam();
  OutputCapture output;
  EXPECT_EQ(f_.varnel.set_ptz_aux(static_cast<Ptz::PtzAux>(c.aux),
                                  static_cast<Ptz::PtzStatus>(c.status)),
            10);
  EXPECT_EQ(output.err(), c.line);
  EXPECT_EQ(output.out(), "");
  EXPECT_TRUE(f_.camera.requests().empty());
}

// The message's own newline sits inside the colour codes, and one more newline follows the reset
// code.
const std::string kAuxTypeLine =
    "\033[31m[Error] [set_ptz_aux] Please input the correct aux type.\n"
    "\033[0m\n";
const std::string kStatusLine =
    "\033[31m[Error] [set_ptz_aux] Please input the correct ptz status.\n"
    "\033[0m\n";

// BothBad expects only the aux-type line, so the device is checked first and the check stops at
// the first error.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SetPtzAuxBadArguments,
    testing::Values(BadArgumentCase{"Device3", 3, Ptz::ON, kAuxTypeLine},
                    BadArgumentCase{"DeviceMinus1", -1, Ptz::ON, kAuxTypeLine},
                    BadArgumentCase{"State2", Ptz::LIGHT, 2, kStatusLine},
                    BadArgumentCase{"StateMinus1", Ptz::FAN, -1, kStatusLine},
                    BadArgumentCase{"BothBad", 3, 2, kAuxTypeLine}),
    testsupport::CaseName());

// An answer built from status text "ok" still gives 10, and the printed line carries the whole
// answer.
TEST_F(AuxTest, BadStatusTextGives10WithTheAnswer) {
  const std::string body = testsupport::status_body("ok");
  f_.camera.set_override(answer(body));
  OutputCapture output;
  EXPECT_EQ(f_.varnel.set_ptz_aux(Ptz::LIGHT, Ptz::OFF), 10);
  EXPECT_EQ(output.err(), testsupport::status_failure(
                              "set_ptz_aux", testsupport::printed(body)));
}

// Identical calls are both sent with the same target and body, so nothing is cached or skipped.
TEST_F(AuxTest, TwoIdenticalCallsMakeTwoIdenticalRequests) {
  ASSERT_EQ(f_.varnel.set_ptz_aux(Ptz::LIGHT, Ptz::ON), 0);
  ASSERT_EQ(f_.varnel.set_ptz_aux(Ptz::LIGHT, Ptz::ON), 0);
  const std::vector<simulator::RecordedRequest> requests =
      f_.camera.authenticated_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, requests[1].target);
  EXPECT_EQ(requests[0].body, requests[1].body);
}

// An empty body is still sent with Content-Length 0 and the XML content type.
TEST_F(AuxTest, ResetPositionSendsEmptyXmlPut) {
  OutputCapture output;
  EXPECT_EQ(f_.varnel.reset_position(), 0);
  EXPECT_EQ(output.err(), "");
  const simulator::RecordedRequest request = f_.only_request();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, kHomeTarget);
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.header("Content-Length"), "0");
  EXPECT_EQ(request.header("Content-Type"), testsupport::kXmlContentType);
}

// A missing status gives 10 and a non-XML answer gives 2, and each stderr line names
// reset_position.
TEST_F(AuxTest, ResetPositionFailuresNameTheOperation) {
  const std::string missing = "<ResponseStatus/>";
  f_.camera.set_override(answer(missing));
  {
    OutputCapture output;
    EXPECT_EQ(f_.varnel.reset_position(), 10);
    EXPECT_EQ(output.err(),
              testsupport::status_failure("reset_position", missing));
  }
  f_.camera.set_override(answer("<html>"));
  {
    OutputCapture output;
    EXPECT_EQ(f_.varnel.reset_position(), 2);
    EXPECT_EQ(output.err(),
              testsupport::parse_failure("reset_position", "<html>"));
  }
}

// Both calls return 1, and each prints one request-failure line naming its own operation, in call
// order.
TEST(ResetPositionExchange, UnreachableCameraGives1) {
  Ptz::Varnel varnel(kRefusingAddress, testsupport::kCredentials);
  OutputCapture output;
  EXPECT_EQ(varnel.reset_position(), 1);
  EXPECT_EQ(varnel.set_ptz_aux(Ptz::WIPER, Ptz::OFF), 1);
  EXPECT_EQ(output.err(), testsupport::request_failure("reset_position") +
                              testsupport::request_failure("set_ptz_aux"));
}

}  // namespace

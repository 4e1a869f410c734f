/*
 * Drives Ptz::Varnel::set_ptz_ctrl against a FakeCamera and checks both what goes over the wire
 * and what reaches stderr. A call sends one digest-authenticated PUT carrying a PTZData body, then
 * judges the answer body alone. It returns 0 when a ResponseStatus root has a direct statusString
 * child equal to "OK", 2 with a parse line when the body is not well-formed XML, 10 with a status
 * line for any other document, and 1 with a request line when the exchange itself fails. Each
 * error line must show the camera's bytes escaped, so they cannot pass as other output.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "camera_fixture.h"
#include "case_name.h"
#include "expected_text.h"
#include "http_client.h"
#include "output_capture.h"

namespace {

using testsupport::answer;
using testsupport::body_of;
using testsupport::CameraFixture;
using testsupport::OutputCapture;

constexpr char kAddress[] = "127.0.0.21";
constexpr char kRefusingAddress[] = "127.0.0.22";  // nothing listens there
// The exact target the camera must see, compared byte for byte; the "<type>" text is part of it as
// sent.
constexpr char kTarget[] = "/ISAPI/PTZCtrl/channels/1/continuous?type=<type>";

class SetPtzCtrl : public testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each test gets its own camera and its own Varnel.
  CameraFixture f_{kAddress};
};

// One speed triple and the decimal text each field must show in the body; the Pan60 case shows the
// ctrl order is pan, tilt, zoom.
struct SpeedCase {
  const char* name;
  Ptz::PtzCtrl ctrl;
  std::string pan, tilt, zoom;
};

// Lets gtest name a failing parameter by its case name instead of dumping its bytes.
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class SetPtzCtrlSpeeds : public SetPtzCtrl,
                         public testing::WithParamInterface<SpeedCase> {};

TEST_P(SetPtzCtrlSpeeds, SendsOnePutWithExactBody) {
  const SpeedCase& c = GetParam();
  OutputCapture output;
  // Success is 0 with nothing printed to either stream.
  EXPECT_EQ(f_.varnel.set_ptz_ctrl(c.ctrl), 0);
  EXPECT_EQ(output.err(), "");
  EXPECT_EQ(output.out(), "");

  // Digest: one unauthenticated try, answered by the challenge, then one
  // authenticated request.
  EXPECT_EQ(f_.camera.requests().size(), 2u);
  // only_request also checks that exactly one of the two requests carried credentials.
  const simulator::RecordedRequest request = f_.only_request();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, kTarget);
  EXPECT_EQ(request.header("Content-Type"), testsupport::kXmlContentType);
  // body_of gives the XML declaration, the PTZData root with its namespace and version, and one
  // tab-indented child per field in pan, tilt, zoom order.
  EXPECT_EQ(
      request.body,
      body_of("PTZData", {{"pan", c.pan}, {"tilt", c.tilt}, {"zoom", c.zoom}}));
}

// Extremes shows there is no clamping or scaling: INT32_MAX and INT32_MIN go out as their full
// decimal text, and -1 keeps its sign.
INSTANTIATE_TEST_SUITE_P(
    Speeds, SetPtzCtrlSpeeds,
    testing::Values(SpeedCase{"Pan60", {60, 0, 0}, "60", "0", "0"},
                    SpeedCase{"AllZero", {0, 0, 0}, "0", "0", "0"},
                    SpeedCase{"TiltMinus60", {0, -60, 0}, "0", "-60", "0"},
                    SpeedCase{"Extremes",
                              {std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min(), -1},
                              "2147483647",
                              "-2147483648",
                              "-1"}),
    testsupport::CaseName());

// The body is spelled out in full, so a change in body_of cannot hide a change in what the camera
// receives.
TEST_F(SetPtzCtrl, WorkedExampleBodyIsByteExact) {
  ASSERT_EQ(f_.varnel.set_ptz_ctrl({60, 0, 0}), 0);
  EXPECT_EQ(f_.only_request().body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<PTZData xmlns=\"http://www.isapi.org/ver20/XMLSchema\" "
            "version=\"2.0\">\n"
            "\t<pan>60</pan>\n"
            "\t<tilt>0</tilt>\n"
            "\t<zoom>0</zoom>\n"
            "</PTZData>\n");
}

// How the answer body is judged; the HTTP status plays no part.
struct AnswerCase {
  const char* name;
  int status;
  std::string body;
  // Expected return: 0 for success, 2 for a parse failure, 10 for a status failure.
  int result;
  enum Line { kNone, kParse, kStatus } line;
  std::string printed_body;  // as it shows in the line
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class SetPtzCtrlAnswers : public SetPtzCtrl,
                          public testing::WithParamInterface<AnswerCase> {};

TEST_P(SetPtzCtrlAnswers, ResultAndLineFollowTheBody) {
  const AnswerCase& c = GetParam();
  // The override replaces the camera's answer to the authenticated PUT with this status and body.
  f_.camera.set_override(answer(c.body, c.status));
  OutputCapture output;
  EXPECT_EQ(f_.varnel.set_ptz_ctrl({60, 0, 0}), c.result);
  std::string expected;
  // kNone leaves expected empty, so a passing case must print nothing.
  if (c.line == AnswerCase::kParse) {
    expected = testsupport::parse_failure("set_ptz_ctrl", c.printed_body);
  } else if (c.line == AnswerCase::kStatus) {
    expected = testsupport::status_failure("set_ptz_ctrl", c.printed_body);
  }
  EXPECT_EQ(output.err(), expected);
  EXPECT_EQ(output.out(), "");
  // Whatever the camera sends, every line is the library's own.
  const std::string err = output.err();
  // A raw CR could rewind the terminal line; a printed body carries it as \x0d instead.
  EXPECT_EQ(err.find('\r'), std::string::npos);
  std::istringstream lines(err);
  // getline splits at LF. A raw LF from the camera would start a line without the prefix and fail
  // here. The closing reset sequence stands alone on the last line.
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.rfind("\033[31m[Error] [set_ptz_ctrl] ", 0) == 0 ||
                line == "\033[0m")
        << "a line not the library's: " << line;
  }
}

// The unclosed <p> makes this not well-formed, so it gives a parse failure (2). kHtmlWellFormed
// parses but has the wrong root, so it gives a status failure (10).
const std::string kHtmlBroken =
    "<html><head><title>Error</title></head><body><p>Bad request</body>"
    "</html>";
const std::string kHtmlWellFormed =
    "<html><head><title>Error</title></head><body><p>Bad request</p></body>"
    "</html>";

// For bodies without CR or LF, where the printed form equals the body.
AnswerCase same_body(const char* name, int status, const std::string& body,
                     int result, AnswerCase::Line line) {
  return AnswerCase{name, status, body, result, line, body};
}

// A status document whose statusString is not "OK".
AnswerCase refused_status(const char* name, const std::string& status_string) {
  // status_body puts LF between elements, so the shown form comes from printed(), with each LF as
  // \x0a.
  const std::string body = testsupport::status_body(status_string);
  return AnswerCase{
      name, 200, body, 10, AnswerCase::kStatus, testsupport::printed(body)};
}

// The match is exact and case sensitive: only "OK" as a direct child of a ResponseStatus root
// passes. statusCode, subStatusCode and the HTTP status are ignored, so 500 still gives 0. A zero
// byte ends what is parsed, so the trailing "<<<" does not fail a good document, yet the line
// shows it as \x00 with the rest of the body. Other control bytes, and the two-byte pairs from
// \xc2\x80 to \xc2\x9f, become \x plus two lowercase hex digits per byte. Tab and other UTF-8 text
// pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Answers, SetPtzCtrlAnswers,
    testing::Values(
        same_body("Ok", 200, testsupport::status_body("OK"), 0,
                  AnswerCase::kNone),
        refused_status("LowerCase", "ok"),
        refused_status("LeadingSpace", " OK"),
        refused_status("TrailingSpace", "OK "),
        refused_status("EmptyStatus", ""),
        same_body("MissingStatusString", 200,
                  "<ResponseStatus><statusCode>1</statusCode></"
                  "ResponseStatus>",
                  10, AnswerCase::kStatus),
        same_body("WrongRoot", 200,
                  "<ResponseStatusX><statusString>OK</statusString></"
                  "ResponseStatusX>",
                  10, AnswerCase::kStatus),
        same_body("StatusStringNotDirectChild", 200,
                  "<ResponseStatus><inner><statusString>OK</statusString></"
                  "inner></ResponseStatus>",
                  10, AnswerCase::kStatus),
        same_body("OkWhileOthersComplain", 200,
                  "<ResponseStatus><statusCode>4</statusCode><statusString>OK"
                  "</statusString><subStatusCode>badXmlContent</"
                  "subStatusCode></ResponseStatus>",
                  0, AnswerCase::kNone),
        same_body("OkWithErrorHttpStatus", 500, testsupport::status_body("OK"),
                  0, AnswerCase::kNone),
        same_body("HtmlNotWellFormed", 404, kHtmlBroken, 2, AnswerCase::kParse),
        same_body("HtmlWellFormed", 404, kHtmlWellFormed, 10,
                  AnswerCase::kStatus),
        same_body("Empty", 200, "", 2, AnswerCase::kParse),
        AnswerCase{"ZeroByteAfterGoodDocument", 200,
                   std::string("<ResponseStatus><statusString>OK</"
                               "statusString></ResponseStatus>") +
                       '\0' + "<<<",
                   0, AnswerCase::kNone, ""},
        // Camera bytes never reach the terminal as controls, and a zero byte
        // no longer hides the rest of the body.
        AnswerCase{"ZeroByteInGarbage", 200,
                   std::string("not xml") + '\0' + "hidden", 2,
                   AnswerCase::kParse, "not xml\\x00hidden"},
        AnswerCase{"TerminalControls", 200,
                   "\033]0;owned\007\033[2J\b\x7f\x1f<a", 2, AnswerCase::kParse,
                   "\\x1b]0;owned\\x07\\x1b[2J\\x08\\x7f\\x1f<a"},
        // Both ends of the range, and the first pair beyond it kept as is.
        AnswerCase{"C1ControlInUtf8", 404,
                   "<p>\xc2\x9b"
                   "2J\xc2\x85\xc2\x80\xc2\x9f\xc2\xa0",
                   2, AnswerCase::kParse,
                   "<p>\\xc2\\x9b"
                   "2J\\xc2\\x85\\xc2\\x80\\xc2\\x9f\xc2\xa0"},
        // Tab and other UTF-8 text are shown as sent, CR and LF escaped.
        AnswerCase{"OrdinaryTextKept", 200,
                   "<ResponseStatus>\r\n\t<statusString>\xc3\xa9\xc2\xa0"
                   "\\x1b</statusString>\r\n</ResponseStatus>",
                   10, AnswerCase::kStatus,
                   "<ResponseStatus>\\x0d\\x0a\t<statusString>\xc3\xa9\xc2\xa0"
                   "\\x1b</statusString>\\x0d\\x0a</ResponseStatus>"},
        // A camera cannot write lines that pass for the server's.
        AnswerCase{"ForgedServerLines", 200,
                   "<html>busy\r[Info] oskPan: direction stop.\n"
                   "[Info] No new command in 3s, auto stop.\n",
                   2, AnswerCase::kParse,
                   "<html>busy\\x0d[Info] oskPan: direction stop.\\x0a"
                   "[Info] No new command in 3s, auto stop.\\x0a"}),
    testsupport::CaseName());

// A 401 after refused credentials is judged by its body like any answer.
struct UnauthorizedCase {
  const char* name;
  std::string body;
  int result;
  // Whether the body parses as XML: true expects the status line, false the parse line.
  bool parses;
};

void PrintTo(const UnauthorizedCase& c, std::ostream* os) { *os << c.name; }

class SetPtzCtrlWrongCredentials
    : public testing::TestWithParam<UnauthorizedCase> {};

// Builds its own camera and Varnel because the Varnel must hold a password the camera rejects,
// which the fixture's matching pair cannot give.
TEST_P(SetPtzCtrlWrongCredentials, JudgedByTheChallengeBody) {
  const UnauthorizedCase& c = GetParam();
  simulator::FakeCamera camera(kAddress, testsupport::kUser,
                               testsupport::kPassword);
  // The camera answers the wrong credentials with this status and body, which the call then judges
  // like any answer.
  camera.set_unauthorized(401, c.body);
  Ptz::Varnel varnel(kAddress, "admin:wrong");
  OutputCapture output;
  EXPECT_EQ(varnel.set_ptz_ctrl({60, 0, 0}), c.result);
  // printed() escapes any CR or LF, as the library's line does.
  const std::string shown = testsupport::printed(c.body);
  EXPECT_EQ(output.err(),
            c.parses ? testsupport::status_failure("set_ptz_ctrl", shown)
                     : testsupport::parse_failure("set_ptz_ctrl", shown));
  // The camera never accepted the credentials, and there are two requests in all: the first try
  // and one retry.
  EXPECT_TRUE(camera.authenticated_requests().empty());
  // The retry carried credentials, just not the right ones.
  const std::vector<simulator::RecordedRequest> requests = camera.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].has_header("Authorization"));
  EXPECT_NE(requests[1].header("Authorization").find("username=\"admin\""),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, SetPtzCtrlWrongCredentials,
    testing::Values(
        UnauthorizedCase{"XmlStatus",
                         simulator::FakeCamera::unauthorized_body(), 10, true},
        UnauthorizedCase{"HtmlPage",
                         "<html><body><h1>401 Unauthorized<h1></body></html>",
                         2, false}),
    testsupport::CaseName());

// Only the first colon splits the pair, so the password reaches the digest answer with its colons.
// One authenticated request shows the camera accepted it.
TEST(SetPtzCtrlCredentials, PasswordWithColonsIsSentWhole) {
  simulator::FakeCamera camera(kAddress, "admin", "pa:ss:word");
  Ptz::Varnel varnel(kAddress, "admin:pa:ss:word");
  EXPECT_EQ(varnel.set_ptz_ctrl({0, 0, 60}), 0);
  EXPECT_EQ(camera.authenticated_requests().size(), 1u);
}

// A refused connect must return 1 with the request line within 2 s, not after a time limit runs
// out.
TEST(SetPtzCtrlExchange, RefusedConnectionFailsAtOnce) {
  Ptz::Varnel varnel(kRefusingAddress, testsupport::kCredentials);
  OutputCapture output;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(varnel.set_ptz_ctrl({60, 0, 0}), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(output.err(), testsupport::request_failure("set_ptz_ctrl"));
}

// With an empty address the URL has no host, and the call fails like any exchange that cannot
// complete.
TEST(SetPtzCtrlExchange, EmptyAddressFails) {
  Ptz::Varnel varnel("", testsupport::kCredentials);
  OutputCapture output;
  EXPECT_EQ(varnel.set_ptz_ctrl({60, 0, 0}), 1);
  EXPECT_EQ(output.err(), testsupport::request_failure("set_ptz_ctrl"));
}

TEST_F(SetPtzCtrl, ClosedConnectionFailsAndObjectStaysUsable) {
  // The camera drops the connection without a reply.
  f_.camera.set_override(testsupport::close_without_answer());
  {
    // Scoped so the capture ends before the override is lifted and the second call runs.
    OutputCapture output;
    EXPECT_EQ(f_.varnel.set_ptz_ctrl({60, 0, 0}), 1);
    EXPECT_EQ(output.err(), testsupport::request_failure("set_ptz_ctrl"));
  }
  // Back to the camera's normal answer; the 0 that follows shows the failed exchange left nothing
  // in the Varnel that spoils the next call.
  f_.camera.set_override(std::nullopt);
  EXPECT_EQ(f_.varnel.set_ptz_ctrl({60, 0, 0}), 0);
}

TEST_F(SetPtzCtrl, TwoIdenticalCallsMakeTwoIdenticalRequests) {
  ASSERT_EQ(f_.varnel.set_ptz_ctrl({-60, 0, 0}), 0);
  ASSERT_EQ(f_.varnel.set_ptz_ctrl({-60, 0, 0}), 0);
  const std::vector<simulator::RecordedRequest> requests =
      f_.camera.authenticated_requests();
  ASSERT_EQ(requests.size(), 2u);
  // No state kept between calls alters the request: method, target, body and Content-Type repeat
  // exactly.
  EXPECT_EQ(requests[0].method, requests[1].method);
  EXPECT_EQ(requests[0].target, requests[1].target);
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(requests[0].header("Content-Type"),
            requests[1].header("Content-Type"));
  EXPECT_EQ(requests[1].body,
            body_of("PTZData", {{"pan", "-60"}, {"tilt", "0"}, {"zoom", "0"}}));
}

TEST_F(SetPtzCtrl, OversizedAnswerIsARequestFailure) {
  // One byte over the client's bound fails the exchange itself (1), so the all-'<' body is never
  // parsed and no parse line appears.
  f_.camera.set_override(
      answer(std::string(Utils::HttpClient::kMaxAnswerBytes + 1, '<')));
  OutputCapture output;
  EXPECT_EQ(f_.varnel.set_ptz_ctrl({60, 0, 0}), 1);
  EXPECT_EQ(output.err(), testsupport::request_failure("set_ptz_ctrl"));
}

TEST_F(SetPtzCtrl, EarlierAnswerDoesNotCarryOver) {
  // A good answer first, then a bad one: the second call must judge its own.
  ASSERT_EQ(f_.varnel.set_ptz_ctrl({60, 0, 0}), 0);
  f_.camera.set_override(answer(""));
  OutputCapture output;
  // The empty body gives 2 and a parse line with nothing after "response data: ".
  EXPECT_EQ(f_.varnel.set_ptz_ctrl({60, 0, 0}), 2);
  EXPECT_EQ(output.err(), testsupport::parse_failure("set_ptz_ctrl", ""));
}

// Two objects are made and destroyed in turn; neither sends a request or prints.
TEST(VarnelLifetime, ConstructAndDestroyMakeNoTrafficAndNoOutput) {
  simulator::FakeCamera camera(kAddress, testsupport::kUser,
                               testsupport::kPassword);
  OutputCapture output;
  { Ptz::Varnel varnel(kAddress, testsupport::kCredentials); }
  { Ptz::Varnel varnel(kAddress, testsupport::kCredentials); }
  EXPECT_EQ(output.err(), "");
  EXPECT_EQ(output.out(), "");
  EXPECT_TRUE(camera.requests().empty());
}

TEST(VarnelLifetime, SeveralObjectsShareLibcurlState) {
  simulator::FakeCamera camera(kAddress, testsupport::kUser,
                               testsupport::kPassword);
  // second is built while first lives, and first is destroyed while second lives, so any
  // library-wide set-up or tear-down in first must leave second working.
  auto first =
      std::make_unique<Ptz::Varnel>(kAddress, testsupport::kCredentials);
  Ptz::Varnel second(kAddress, testsupport::kCredentials);
  first.reset();  // its global clean-up must not break the other object
  EXPECT_EQ(second.set_ptz_ctrl({60, 0, 0}), 0);
}

}  // namespace

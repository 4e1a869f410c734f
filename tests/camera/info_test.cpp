#include <gtest/gtest.h>

#include <string>

#include "camera_fixture.h"
#include "case_name.h"
#include "expected_text.h"
#include "output_capture.h"

namespace {

using testsupport::answer;
using testsupport::CameraFixture;
using testsupport::OutputCapture;

constexpr char kAddress[] = "127.0.0.25";
constexpr char kRefusingAddress[] = "127.0.0.28";  // nothing listens there
constexpr char kActivatePath[] = "/SDK/activateStatus";

// A well-formed answer, used where the answer's content should not matter.
const std::string kActivated =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ActivateStatus><Activated>"
    "true</Activated></ActivateStatus>\n";

class GetInfo : public testing::Test {
 protected:
  CameraFixture f_{kAddress};
};

struct InfoCase {
  const char* name;
  int status;
  std::string body;
  int result;
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class GetInfoAnswers : public GetInfo,
                       public testing::WithParamInterface<InfoCase> {};

TEST_P(GetInfoAnswers, OnlyWellFormednessCounts) {
  const InfoCase& c = GetParam();
  f_.camera.set_override(answer(c.body, c.status));
  OutputCapture output;
  EXPECT_EQ(f_.varnel.get_info(kActivatePath), c.result);
  // parse_failure gets the raw body, since no failing case holds a CR or LF to escape.
  EXPECT_EQ(output.err(), c.result == 0
                              ? ""
                              : testsupport::parse_failure("get_info", c.body));
  EXPECT_EQ(output.out(), "");
}

// A failing statusString, a 401 or a 404 still give 0 as long as the body parses. Only the HTML
// page, whose <hr> is never closed, and the empty body give 2.
INSTANTIATE_TEST_SUITE_P(
    Answers, GetInfoAnswers,
    testing::Values(InfoCase{"Activated", 200, kActivated, 0},
                    InfoCase{"NotActivated", 200,
                             "<ActivateStatus><Activated>false</Activated></"
                             "ActivateStatus>",
                             0},
                    InfoCase{"OtherRoot", 200,
                             "<DeviceInfo><model>x</model></DeviceInfo>", 0},
                    InfoCase{"FailingStatusIsNotChecked", 200,
                             testsupport::status_body("Invalid Operation"), 0},
                    InfoCase{"Unauthorized401Xml", 401,
                             simulator::FakeCamera::unauthorized_body(), 0},
                    InfoCase{"NotFound404Xml", 404, "<ResponseStatus/>", 0},
                    InfoCase{"HtmlPage", 404,
                             "<html><body><h1>Not Found</h1><hr></body></html>",
                             2},
                    InfoCase{"Empty", 200, "", 2}),
    testsupport::CaseName());

TEST_F(GetInfo, IsAGetOfThePathAsGiven) {
  f_.camera.set_override(answer(kActivated));
  ASSERT_EQ(f_.varnel.get_info("/ISAPI/System/deviceInfo?x=<y>"), 0);
  const simulator::RecordedRequest request = f_.only_request();
  EXPECT_EQ(request.method, "GET");
  // The '<' and '>' in the query reach the camera unchanged, not percent-encoded.
  EXPECT_EQ(request.target, "/ISAPI/System/deviceInfo?x=<y>");
  EXPECT_FALSE(request.has_header("Content-Type"));
}

TEST_F(GetInfo, EmptyPathEndsTheUrlAtThePort) {
  f_.camera.set_override(answer(kActivated));
  ASSERT_EQ(f_.varnel.get_info(""), 0);
  // "http://address:80" asks for the root.
  EXPECT_EQ(f_.only_request().target, "/");
}

TEST_F(GetInfo, NoSlashIsPutInFront) {
  // "http://address:80SDK/..." has no valid port, so the exchange fails.
  OutputCapture output;
  // The bad URL fails before any connection, so the camera records nothing and the result is 1.
  EXPECT_EQ(f_.varnel.get_info("SDK/activateStatus"), 1);
  EXPECT_EQ(output.err(), testsupport::get_failure("get_info"));
  EXPECT_TRUE(f_.camera.requests().empty());
}

TEST(GetInfoExchange, UnreachableCameraGivesTheGetFailureLine) {
  Ptz::Varnel varnel(kRefusingAddress, testsupport::kCredentials);
  OutputCapture output;
  // An unreachable camera gives 1 and the get line.
  EXPECT_EQ(varnel.get_info(kActivatePath), 1);
  EXPECT_EQ(output.err(), testsupport::get_failure("get_info"));
}

}  // namespace

/*
 * Drives Ptz::Varnel's absolute-position read, write and zoom reset against a fake camera, and
 * checks both the HTTP requests sent and what is printed to stderr. Read tests answer the GET with
 * hand-built position documents. They compare the seven filled fields against a sentinel record,
 * so a field that is left untouched shows up. Write tests compare each PUT body with the text
 * write_body builds. Reset tests combine the two: the GET answer feeds the PUT, and a failed read
 * must leave no PUT in the camera's log.
 */
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "camera_fixture.h"
#include "case_name.h"
#include "expected_text.h"
#include "output_capture.h"

namespace {

using simulator::RecordedRequest;
using testsupport::answer;
using testsupport::body_of;
using testsupport::CameraFixture;
using testsupport::OutputCapture;

// Loopback address for this file's fake camera; aux_test uses a different one.
constexpr char kAddress[] = "127.0.0.24";
constexpr char kRefusingAddress[] = "127.0.0.30";  // nothing listens there
constexpr char kPath[] = "/ISAPI/PTZCtrl/channels/1/absoluteEx";

// Texts of elevation, azimuth, absoluteZoom, focus, focalLen,
// horizontalSpeed, verticalSpeed; std::nullopt leaves the element out.
using Texts = std::array<std::optional<std::string>, 7>;
// Same order as Texts and as field(), so index i names the same field in all three.
const std::array<const char*, 7> kNames = {
    "elevation", "azimuth",         "absoluteZoom", "focus",
    "focalLen",  "horizontalSpeed", "verticalSpeed"};

// Builds the answer a camera would give to a read, with each present text in its own element in
// kNames order. root lets a case rename the root element. E.g. with(kPlainTexts, 6, std::nullopt)
// yields a document without verticalSpeed.
std::string position_doc(const Texts& texts,
                         const std::string& root = "PTZAbsoluteEx",
                         const std::string& extra = "") {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root +
                    " version=\"2.0\" "
                    "xmlns=\"http://www.isapi.org/ver20/XMLSchema\">\n";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i]) {
      doc += std::string("<") + kNames[i] + ">" + *texts[i] + "</" + kNames[i] +
             ">\n";
    }
  }
  // extra lands after the seven fields, just before the closing root tag.
  return doc + extra + "</" + root + ">\n";
}

// The good baseline; with() swaps one text in it to build a failing case.
const Texts kPlainTexts = {"12.3", "45.6", "7.5", "12000", "80", "1.5", "2.5"};

// Fields not yet written keep these.
constexpr Ptz::PtzAbsoluteEx kSentinel{-7.0f, -7.0f, -7.0f, -7,
                                       -7,    -7.0f, -7.0f};

// Field i of the record, as a double, in declaration order.
double field(const Ptz::PtzAbsoluteEx& p, std::size_t i) {
  // Index 6 and anything above fall to verticalSpeed; the int fields widen to double exactly, so
  // EXPECT_EQ can compare without tolerance.
  switch (i) {
    case 0:
      return p.elevation;
    case 1:
      return p.azimuth;
    case 2:
      return p.absoluteZoom;
    case 3:
      return p.focus;
    case 4:
      return p.focalLen;
    case 5:
      return p.horizontalSpeed;
    default:
      return p.verticalSpeed;
  }
}

class AbsoluteTest : public testing::Test {
 protected:
  void reply_to_get(simulator::Reply reply) {
    f_.camera.set_reply("GET", kPath, std::move(reply));
  }
  void reply_to_put(simulator::Reply reply) {
    f_.camera.set_reply("PUT", kPath, std::move(reply));
  }
  // Every PUT that reached the camera, authenticated or not.
  std::vector<RecordedRequest> puts() const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& r : f_.camera.requests()) {
      if (r.method == "PUT") found.push_back(r);
    }
    return found;
  }

  // gtest constructs the fixture anew for each test, so replies set in one test do not carry over
  // to the next.
  CameraFixture f_{kAddress};
};

// ---- Reading ---------------------------------------------------------------

struct ReadCase {
  const char* name;
  std::string document;
  std::array<double, 7> expected;
};

// Makes gtest print only the case name when a case fails, not the whole struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadPosition : public AbsoluteTest,
                     public testing::WithParamInterface<ReadCase> {};

// Starting from kSentinel means any field the read skips keeps -7 and fails its comparison.
TEST_P(ReadPosition, FillsAllSevenFields) {
  const ReadCase& c = GetParam();
  reply_to_get(answer(c.document));
  Ptz::PtzAbsoluteEx position = kSentinel;
  OutputCapture output;
  EXPECT_EQ(f_.varnel.get_ptz_absoluteEx(position), 0);
  EXPECT_EQ(output.err(), "");
  for (std::size_t i = 0; i < 7; ++i) {
    // Expected values are float literals widened to double, e.g. 12.3f, so they equal the float
    // the read stores exactly.
    EXPECT_EQ(field(position, i), c.expected[i]) << kNames[i];
  }
}

// PrefixesOnly and HexAndLimits follow std::stof and std::stoi rules: leading whitespace is
// skipped and only the longest valid prefix counts. So "1,5" gives 1, "0x1p3" gives 8 as a float,
// "12.5" gives 12 for the int focus, and "0x10" gives 0 for the int focalLen because base 10 stops
// at the x.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReadPosition,
    testing::Values(
        ReadCase{"Plain",
                 position_doc(kPlainTexts),
                 {12.3f, 45.6f, 7.5f, 12000, 80, 1.5f, 2.5f}},
        // Other content, a failing status among it, is not looked at.
        ReadCase{"OtherContentIgnored",
                 position_doc(kPlainTexts, "PTZAbsoluteEx",
                              "<ResponseStatus><statusString>Busy</"
                              "statusString></ResponseStatus><focus>1</"
                              "focus>\n"),
                 {12.3f, 45.6f, 7.5f, 12000, 80, 1.5f, 2.5f}},
        ReadCase{"PrefixesOnly",
                 position_doc({"1,5", "  -7.25xyz", "0x1p3", "12.5", " 1e3",
                               "+3", "\n4"}),
                 {1, -7.25, 8, 12, 1, 3, 4}},
        ReadCase{"HexAndLimits",
                 position_doc({"inf", "-0", "1e38", "-2147483648", "0x10",
                               "65536", "0.5"}),
                 {INFINITY, 0, 1e38f, -2147483648.0, 0, 65536, 0.5}}),
    testsupport::CaseName());

// No reply_to_get here, so the camera answers with its default position document.
TEST_F(AbsoluteTest, ReadIsAGetWithoutBody) {
  Ptz::PtzAbsoluteEx position = kSentinel;
  ASSERT_EQ(f_.varnel.get_ptz_absoluteEx(position), 0);
  const RecordedRequest request = f_.only_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, kPath);
  EXPECT_EQ(request.body, "");
  // A GET without a body must also carry no Content-Type header.
  EXPECT_FALSE(request.has_header("Content-Type"));
  // The fake camera's default position document.
  EXPECT_FLOAT_EQ(position.elevation, 12.3f);
  EXPECT_EQ(position.focus, 12000);
}

enum class Thrown { kInvalidArgument, kOutOfRange };

struct ThrowCase {
  const char* name;
  std::string document;
  Thrown thrown;
  std::string what;
  std::size_t stored;  // fields written before the throw
};

void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class ReadPositionThrows : public AbsoluteTest,
                           public testing::WithParamInterface<ThrowCase> {};

// Takes texts by value, so kPlainTexts stays unchanged for the other cases; passing std::nullopt
// drops the element.
Texts with(Texts texts, std::size_t i, std::optional<std::string> text) {
  texts[i] = std::move(text);
  return texts;
}

// Fields with index below stored must match a good read and the rest must keep kSentinel, which
// shows the read fills fields in kNames order and stops at the one that throws.
TEST_P(ReadPositionThrows, StoresFieldsBeforeTheFailingOne) {
  const ThrowCase& c = GetParam();
  reply_to_get(answer(c.document));
  Ptz::PtzAbsoluteEx position = kSentinel;
  Ptz::PtzAbsoluteEx full = kSentinel;
  {
    OutputCapture output;
    try {
      f_.varnel.get_ptz_absoluteEx(position);
      // Reached only when the read returns instead of throwing.
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(c.thrown, Thrown::kInvalidArgument);
      EXPECT_STREQ(e.what(), c.what.c_str());
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(c.thrown, Thrown::kOutOfRange);
      EXPECT_STREQ(e.what(), c.what.c_str());
    }
    // A throw prints nothing; the exception alone carries the failure.
    EXPECT_EQ(output.err(), "");
  }
  // The same document with every text good shows what "stored" means.
  reply_to_get(answer(position_doc(kPlainTexts)));
  ASSERT_EQ(f_.varnel.get_ptz_absoluteEx(full), 0);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(field(position, i),
              i < c.stored ? field(full, i) : field(kSentinel, i))
        << kNames[i];
  }
}

// MixedCaseRoot and ErrorDocument fail on elevation, so nothing is stored. FloatUnderflow changes
// azimuth, index 1, so only elevation is kept. FocusAbove32Bits puts 3000000000, above the int
// maximum of 2147483647, into focus at index 3.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReadPositionThrows,
    testing::Values(
        ThrowCase{"MixedCaseRoot", position_doc(kPlainTexts, "PtzAbsoluteEx"),
                  Thrown::kInvalidArgument, "stof", 0},
        ThrowCase{"ErrorDocument",
                  testsupport::status_body("Invalid Operation"),
                  Thrown::kInvalidArgument, "stof", 0},
        ThrowCase{"FloatTooLarge", position_doc(with(kPlainTexts, 0, "1e39")),
                  Thrown::kOutOfRange, "stof", 0},
        ThrowCase{"FloatUnderflow", position_doc(with(kPlainTexts, 1, "1e-50")),
                  Thrown::kOutOfRange, "stof", 1},
        ThrowCase{"FocusAbove32Bits",
                  position_doc(with(kPlainTexts, 3, "3000000000")),
                  Thrown::kOutOfRange, "stoi", 3},
        ThrowCase{"FocalLenBelow32Bits",
                  position_doc(with(kPlainTexts, 4, "-2147483649")),
                  Thrown::kOutOfRange, "stoi", 4},
        ThrowCase{"FocalLenLetters", position_doc(with(kPlainTexts, 4, "abc")),
                  Thrown::kInvalidArgument, "stoi", 4},
        ThrowCase{"HorizontalSpeedEmpty",
                  position_doc(with(kPlainTexts, 5, "")),
                  Thrown::kInvalidArgument, "stof", 5},
        ThrowCase{"VerticalSpeedMissing",
                  position_doc(with(kPlainTexts, 6, std::nullopt)),
                  Thrown::kInvalidArgument, "stof", 6}),
    testsupport::CaseName());

// An answer that does not parse gives 2 and a dropped connection gives 1; both cases return before
// any field is written.
TEST_F(AbsoluteTest, ReadFailuresLeaveTheRecordUntouched) {
  Ptz::PtzAbsoluteEx position = kSentinel;
  reply_to_get(answer("<html><body>oops</html>", 404));
  {
    OutputCapture output;
    EXPECT_EQ(f_.varnel.get_ptz_absoluteEx(position), 2);
    EXPECT_EQ(output.err(),
              testsupport::parse_failure("get_ptz_absoluteEx",
                                         "<html><body>oops</html>"));
  }
  reply_to_get(testsupport::close_without_answer());
  {
    OutputCapture output;
    EXPECT_EQ(f_.varnel.get_ptz_absoluteEx(position), 1);
    EXPECT_EQ(output.err(), testsupport::request_failure("get_ptz_absoluteEx"));
  }
  // After both failures every field still holds its sentinel value.
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(field(position, i), field(kSentinel, i)) << kNames[i];
  }
}

// ---- Writing ---------------------------------------------------------------

// The write body for the given field texts, children in byte order.
std::string write_body(const std::string& absolute_zoom,
                       const std::string& azimuth, const std::string& elevation,
                       const std::string& focal_len, const std::string& focus,
                       const std::string& horizontal_speed,
                       const std::string& vertical_speed) {
  // The children are sorted by name, so zoomType, fixed to absoluteZoom, comes last because z
  // sorts after the other first letters.
  return body_of("PtzAbsoluteEx", {{"absoluteZoom", absolute_zoom},
                                   {"azimuth", azimuth},
                                   {"elevation", elevation},
                                   {"focalLen", focal_len},
                                   {"focus", focus},
                                   {"horizontalSpeed", horizontal_speed},
                                   {"verticalSpeed", vertical_speed},
                                   {"zoomType", "absoluteZoom"}});
}

// The arguments follow PtzAbsoluteEx's declaration order (elevation, azimuth, absoluteZoom, focus,
// focalLen, then the two speeds), so 1.0f is absoluteZoom and 29000 is focus.
TEST_F(AbsoluteTest, WriteSendsEightChildrenInByteOrder) {
  OutputCapture output;
  EXPECT_EQ(
      f_.varnel.set_ptz_absoluteEx({0.0f, 0.0f, 1.0f, 29000, 0, 0.0f, 0.0f}),
      0);
  EXPECT_EQ(output.err(), "");
  const RecordedRequest request = f_.only_request();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, kPath);
  EXPECT_EQ(request.header("Content-Type"), testsupport::kXmlContentType);
  // Float fields are printed with six decimals as by %f; the int fields focus and focalLen are
  // printed as plain integers.
  EXPECT_EQ(request.body, write_body("1.000000", "0.000000", "0.000000", "0",
                                     "29000", "0.000000", "0.000000"));
}

// Each field gets a distinct value, so any two fields swapped in the body would show.
TEST_F(AbsoluteTest, WriteKeepsEachFieldInItsElement) {
  ASSERT_EQ(
      f_.varnel.set_ptz_absoluteEx({1.5f, 2.25f, 3.0f, -5, 7, 0.5f, 0.75f}), 0);
  EXPECT_EQ(f_.only_request().body,
            write_body("3.000000", "2.250000", "1.500000", "7", "-5",
                       "0.500000", "0.750000"));
}

struct FloatCase {
  const char* name;
  float value;
  std::string text;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name; }

class WriteFloatText : public AbsoluteTest,
                       public testing::WithParamInterface<FloatCase> {};

// The value goes into elevation, the first field, which is the third argument of write_body.
TEST_P(WriteFloatText, PrintedAsPercentF) {
  const FloatCase& c = GetParam();
  ASSERT_EQ(f_.varnel.set_ptz_absoluteEx({c.value, 0, 0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(f_.only_request().body,
            write_body("0.000000", "0.000000", c.text, "0", "0", "0.000000",
                       "0.000000"));
}

// TieToEven: 0.0078125 is exact in float, and rounding to six decimals ties and goes to the even
// digit, giving 0.007812. TinyNegative keeps its minus sign. NotExactInFloat: the nearest float to
// 123456789 is 123456792. LargestFloat prints every integer digit of FLT_MAX.
INSTANTIATE_TEST_SUITE_P(
    Values, WriteFloatText,
    testing::Values(
        FloatCase{"One", 1.0f, "1.000000"},
        FloatCase{"OneTenth", 0.1f, "0.100000"},
        FloatCase{"Focus29000", 29000.0f, "29000.000000"},
        FloatCase{"TinyPositive", 0.0000004f, "0.000000"},
        FloatCase{"TinyNegative", -0.0000004f, "-0.000000"},
        FloatCase{"TieToEven", 0.0078125f, "0.007812"},
        FloatCase{"NotExactInFloat", 123456789.0f, "123456792.000000"},
        FloatCase{"LargestFloat", FLT_MAX,
                  "340282346638528859811704183484516925440.000000"}),
    testsupport::CaseName());

struct WriteFailureCase {
  const char* name;
  simulator::Reply reply;
  int result;
  std::string line;
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class WriteFailures : public AbsoluteTest,
                      public testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriteFailures, ReportWithTheWritesName) {
  const WriteFailureCase& c = GetParam();
  // c is const, so its reply is copied into reply_to_put's by-value parameter.
  reply_to_put(c.reply);
  OutputCapture output;
  // The failure comes from the answer, so the sentinel record serves here as ordinary values to
  // write.
  EXPECT_EQ(f_.varnel.set_ptz_absoluteEx(kSentinel), c.result);
  EXPECT_EQ(output.err(), c.line);
}

// The write's failures, as set_ptz_absoluteEx and reset_zoom both report them.
std::vector<WriteFailureCase> WriteFailureCases() {
  // Return codes: 10 when the status is not OK or is absent, 2 when the answer does not parse, 1
  // when the exchange fails.
  return {
      WriteFailureCase{"StatusNotOk",
                       answer(testsupport::status_body("Invalid Content")), 10,
                       testsupport::status_failure(
                           "set_ptz_absoluteEx",
                           testsupport::printed(
                               testsupport::status_body("Invalid Content")))},
      WriteFailureCase{"StatusMissing", answer("<ResponseStatus/>"), 10,
                       testsupport::status_failure("set_ptz_absoluteEx",
                                                   "<ResponseStatus/>")},
      WriteFailureCase{"NotXml", answer("<p>", 500), 2,
                       testsupport::parse_failure("set_ptz_absoluteEx", "<p>")},
      WriteFailureCase{"ExchangeFails", testsupport::close_without_answer(), 1,
                       testsupport::request_failure("set_ptz_absoluteEx")}};
}

INSTANTIATE_TEST_SUITE_P(Answers, WriteFailures,
                         testing::ValuesIn(WriteFailureCases()),
                         testsupport::CaseName());

// No fixture is used; a Varnel aimed at an address with no listener fails to connect and returns
// 1.
TEST(WriteExchange, UnreachableCameraGives1) {
  Ptz::Varnel varnel(kRefusingAddress, testsupport::kCredentials);
  OutputCapture output;
  EXPECT_EQ(varnel.set_ptz_absoluteEx(kSentinel), 1);
  EXPECT_EQ(output.err(), testsupport::request_failure("set_ptz_absoluteEx"));
}

// ---- Zoom reset ------------------------------------------------------------

TEST_F(AbsoluteTest, ResetZoomWritesTheReadPositionWithZoomAndFocusSet) {
  // The reset reads the position first, then writes it back with absoluteZoom 1 and focus 29000
  // and the other five values as read; azimuth 45.6 goes through float and prints as 45.599998.
  reply_to_get(answer(position_doc(kPlainTexts)));
  OutputCapture output;
  EXPECT_EQ(f_.varnel.reset_zoom(), 0);
  EXPECT_EQ(output.err(), "");
  // Only authenticated requests are counted here, so an unauthenticated first attempt does not
  // change the count of two.
  const std::vector<RecordedRequest> requests =
      f_.camera.authenticated_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].target, kPath);
  EXPECT_EQ(requests[1].body,
            write_body("1.000000", "45.599998", "12.300000", "80", "29000",
                       "1.500000", "2.500000"));
}

struct ResetReadFailureCase {
  const char* name;
  simulator::Reply reply;
  int result;
  std::string line;
};

void PrintTo(const ResetReadFailureCase& c, std::ostream* os) { *os << c.name; }

class ResetZoomReadFails
    : public AbsoluteTest,
      public testing::WithParamInterface<ResetReadFailureCase> {};

TEST_P(ResetZoomReadFails, ReturnsTheReadsCodeWithoutWriting) {
  const ResetReadFailureCase& c = GetParam();
  reply_to_get(c.reply);
  OutputCapture output;
  EXPECT_EQ(f_.varnel.reset_zoom(), c.result);
  EXPECT_EQ(output.err(), c.line);
  // puts() also includes unauthenticated PUTs, so even an unauthenticated attempt to write fails
  // this check.
  EXPECT_TRUE(puts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ResetZoomReadFails,
    testing::Values(
        ResetReadFailureCase{
            "ExchangeFails", testsupport::close_without_answer(), 1,
            testsupport::request_failure("get_ptz_absoluteEx")},
        ResetReadFailureCase{
            "NotXml", answer("<html>"), 2,
            testsupport::parse_failure("get_ptz_absoluteEx", "<html>")}),
    testsupport::CaseName());

class ResetZoomWriteFails
    : public AbsoluteTest,
      public testing::WithParamInterface<WriteFailureCase> {};

// The GET keeps the default answer, so the read succeeds and only the PUT fails.
TEST_P(ResetZoomWriteFails, ReturnsTheWritesCode) {
  const WriteFailureCase& c = GetParam();
  reply_to_put(c.reply);
  OutputCapture output;
  EXPECT_EQ(f_.varnel.reset_zoom(), c.result);
  EXPECT_EQ(output.err(), c.line);
  // One read, then the write (libcurl may retry a PUT whose connection was
  // dropped, so count only that there was one).
  const std::vector<RecordedRequest> requests =
      f_.camera.authenticated_requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "PUT");
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, ResetZoomWriteFails,
                         testing::ValuesIn(WriteFailureCases()),
                         testsupport::CaseName());

// A conversion error in the read leaves reset_zoom as the exception itself: invalid_argument for
// an error document, and out_of_range for a focus of 3000000000.
TEST_F(AbsoluteTest, ResetZoomLetsTheReadsExceptionThroughWithoutWriting) {
  reply_to_get(answer(testsupport::status_body("Invalid Operation")));
  EXPECT_THROW(f_.varnel.reset_zoom(), std::invalid_argument);
  reply_to_get(answer(position_doc(with(kPlainTexts, 3, "3000000000"))));
  EXPECT_THROW(f_.varnel.reset_zoom(), std::out_of_range);
  EXPECT_TRUE(puts().empty());
  // Still usable afterwards.
  reply_to_get(answer(position_doc(kPlainTexts)));
  // A later good reset returns 0, so an earlier throw does not leave the object unusable.
  EXPECT_EQ(f_.varnel.reset_zoom(), 0);
}

}  // namespace

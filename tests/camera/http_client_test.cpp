/*
 * Exercises Utils::HttpClient directly against a FakeCamera. Each of get, put and post takes a URL
 * and a "user:password" pair, plus a body for put and post, and appends the answer body to the
 * caller's string. A true result means an answer arrived, whatever its HTTP status. The
 * parameterised tests run every method through the digest handshake, a basic-only camera and the
 * answer bound. The other tests cover credential splitting, redirects, failures that end at once,
 * and WriteCallback's libcurl contract.
 */
#include "http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "camera_fixture.h"
#include "case_name.h"
#include "fake_camera.h"

namespace {

using testsupport::answer;

constexpr char kAddress[] = "127.0.0.20";
constexpr char kRefusingAddress[] = "127.0.0.29";  // nothing listens there
// The port and a query are written out, so the recorded target must keep both path and query.
const std::string kUrl = std::string("http://") + kAddress + ":80/res?q=1";

class HttpClientTest : public testing::Test {
 protected:
  simulator::FakeCamera camera_{kAddress, testsupport::kUser,
                                testsupport::kPassword};
  Utils::HttpClient client_;
};

enum class Method { kGet, kPut, kPost };

struct MethodCase {
  const char* name;
  Method method;
  std::string body;
  // The method the camera must record on the request line.
  std::string wire_method;
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class HttpClientMethods : public HttpClientTest,
                          public testing::WithParamInterface<MethodCase> {
 protected:
  // Sends through the method the parameter names, so each test body covers all three.
  bool call(const std::string& url, const std::string& userpwd,
            std::string& response) {
    const MethodCase& c = GetParam();
    switch (c.method) {
      case Method::kGet:
        return client_.get(url, userpwd, response);
      case Method::kPut:
        return client_.put(url, userpwd, c.body, response);
      case Method::kPost:
        return client_.post(url, userpwd, c.body, response);
    }
    // Reached only for a Method value outside the three enumerators.
    return false;
  }
};

TEST_P(HttpClientMethods, SendsRequestAndAppendsAnswer) {
  const MethodCase& c = GetParam();
  camera_.set_override(answer("<a>answer</a>", 404));
  // Prefilled, so the check shows the answer is appended rather than assigned.
  std::string response = "kept:";
  // A 404 still returns true: the result tells whether an answer arrived, not what its status was.
  ASSERT_TRUE(call(kUrl, testsupport::kCredentials, response));
  EXPECT_EQ(response, "kept:<a>answer</a>");

  const std::vector<simulator::RecordedRequest> all = camera_.requests();
  // The first request goes out without Authorization and draws the digest challenge; only the
  // second carries credentials.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_FALSE(all[0].authenticated);
  EXPECT_FALSE(all[0].has_header("Authorization"));
  const simulator::RecordedRequest& request = all[1];
  EXPECT_TRUE(request.authenticated);
  EXPECT_EQ(request.method, c.wire_method);
  EXPECT_EQ(request.target, "/res?q=1");
  EXPECT_EQ(request.body, c.body);
  if (c.method == Method::kGet) {
    EXPECT_FALSE(request.has_header("Content-Type"));
  } else {
    EXPECT_EQ(request.header("Content-Type"), testsupport::kXmlContentType);
    // Content-Length follows the body's byte count, so the PutZeroByte body "a\0b" must give 3,
    // not the 1 a C-string length would.
    EXPECT_EQ(request.header("Content-Length"), std::to_string(c.body.size()));
  }
}

TEST_P(HttpClientMethods, BasicOnlyCameraNeverSeesTheCredentials) {
  // Anything but digest would send the password in clear to this camera.
  camera_.set_auth_scheme(simulator::AuthScheme::kBasic);
  std::string response;
  EXPECT_TRUE(call(kUrl, testsupport::kCredentials, response));
  // With only basic offered, the client never answers the challenge. The answer is the camera's
  // refusal body, and true is still returned.
  EXPECT_EQ(response, simulator::FakeCamera::unauthorized_body());
  const std::vector<simulator::RecordedRequest> all = camera_.requests();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(all[0].has_header("Authorization"));
}

TEST_P(HttpClientMethods, AnswerBeyondTheBoundFails) {
  // The documented 1 MiB, stated here so that a changed bound fails.
  constexpr size_t kBound = 1048576;
  struct Case {
    size_t bytes;
    bool completes;
  } cases[] = {{kBound, true}, {kBound + 1, false}, {8 * kBound, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    camera_.set_override(answer(std::string(c.bytes, 'x')));
    // What the string held before does not count against the bound.
    std::string response = "kept:";
    EXPECT_EQ(call(kUrl, testsupport::kCredentials, response), c.completes);
    EXPECT_EQ(response.compare(0, 5, "kept:"), 0);
    // A failed call may keep up to kBound bytes of the answer after the prefix, but never more.
    EXPECT_LE(response.size(), 5 + kBound);
    if (c.completes) {
      EXPECT_EQ(response.size(), 5 + c.bytes);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, HttpClientMethods,
    testing::Values(MethodCase{"Get", Method::kGet, "", "GET"},
                    MethodCase{"Put", Method::kPut, "<x>1</x>", "PUT"},
                    MethodCase{"PutEmptyBody", Method::kPut, "", "PUT"},
                    MethodCase{"PutZeroByte", Method::kPut,
                               std::string("a") + '\0' + "b", "PUT"},
                    MethodCase{"Post", Method::kPost, "<x>2</x>", "POST"},
                    MethodCase{"PostEmptyBody", Method::kPost, "", "POST"}),
    testsupport::CaseName());

// Wrong credentials still return true, with the final 401 body. Two requests mean one challenge
// and one refused retry, with no further tries.
TEST_F(HttpClientTest, WrongCredentialsGiveTheFinal401Body) {
  camera_.set_unauthorized(401, "<denied/>");
  std::string response;
  EXPECT_TRUE(client_.put(kUrl, "admin:wrong", "", response));
  EXPECT_EQ(response, "<denied/>");
  EXPECT_TRUE(camera_.authenticated_requests().empty());
  EXPECT_EQ(camera_.requests().size(), 2u);
}

TEST_F(HttpClientTest, UserNameIsTheTextBeforeTheFirstColon) {
  // "secret" would be the password if the last colon split the pair.
  std::string response;
  // The user is "admin" and the password "x:secret", which the camera rejects, so no request is
  // accepted, yet the call returns true.
  EXPECT_TRUE(client_.get(kUrl, "admin:x:secret", response));
  EXPECT_TRUE(camera_.authenticated_requests().empty());
}

TEST_F(HttpClientTest, RedirectIsNotFollowed) {
  simulator::Reply reply = answer("moved");
  reply.status = 302;
  // Location is ignored: the 302 body comes back as the answer, and every recorded request asks
  // for /res.
  reply.headers = {{"Location", "/elsewhere"}};
  camera_.set_override(reply);
  std::string response;
  EXPECT_TRUE(client_.get(kUrl, testsupport::kCredentials, response));
  EXPECT_EQ(response, "moved");
  for (const simulator::RecordedRequest& request : camera_.requests()) {
    EXPECT_EQ(request.path(), "/res");
  }
}

TEST_F(HttpClientTest, EmptyAnswerLeavesResponseUnchanged) {
  // An empty body appends nothing, so the earlier text stays.
  camera_.set_override(answer(""));
  std::string response = "before";
  EXPECT_TRUE(client_.get(kUrl, testsupport::kCredentials, response));
  EXPECT_EQ(response, "before");
}

TEST_F(HttpClientTest, ClosedConnectionFails) {
  camera_.set_override(testsupport::close_without_answer());
  std::string response;
  // A dropped connection is a failure for put and get alike.
  EXPECT_FALSE(client_.put(kUrl, testsupport::kCredentials, "", response));
  EXPECT_FALSE(client_.get(kUrl, testsupport::kCredentials, response));
}

TEST(HttpClientFailures, RefusedConnectionAndBadUrlFailAtOnce) {
  Utils::HttpClient client;
  std::string response;
  const auto start = std::chrono::steady_clock::now();
  // The refused connect, the URL with no host and the text that is no URL all fail within 2 s and
  // write nothing into response.
  EXPECT_FALSE(client.get(std::string("http://") + kRefusingAddress + ":80/",
                          testsupport::kCredentials, response));
  EXPECT_FALSE(
      client.post("http://:80/x", testsupport::kCredentials, "b", response));
  EXPECT_FALSE(
      client.put("not a url", testsupport::kCredentials, "b", response));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(response, "");
}

// Checked at compile time: WriteCallback's type is exactly libcurl's write-callback type.
static_assert(
    std::is_same_v<decltype(&Utils::WriteCallback), curl_write_callback>,
    "installable as CURLOPT_WRITEFUNCTION");

TEST(WriteCallback, AppendsAndReturnsTheByteCount) {
  const curl_write_callback callback = Utils::WriteCallback;
  std::string target = "x";
  char data[] = {'a', 'b', '\0', 'c', 'd', 'e'};
  // size 2 times nmemb 3 gives 6 bytes, zero byte included; all are appended after "x" and all are
  // reported.
  EXPECT_EQ(callback(data, 2, 3, &target), 6u);
  EXPECT_EQ(target, std::string("xab\0cde", 7));
  // A zero count appends nothing and returns 0.
  EXPECT_EQ(callback(data, 1, 0, &target), 0u);
  EXPECT_EQ(target.size(), 7u);
}

TEST(WriteCallback, RefusesWhatTheStringCannotTake) {
  // Longer than any string can be: the append throws before touching the
  // data, and the callback must turn that into a refusal, not let it unwind
  // through libcurl.
  std::string target = "x";
  char data[] = {'a'};
  const size_t too_long = target.max_size();
  // libcurl treats any return other than the byte count as an error, so the result must differ
  // from too_long while target stays "x".
  EXPECT_NE(Utils::WriteCallback(data, 1, too_long, &target), too_long);
  EXPECT_EQ(target, "x");
}

}  // namespace

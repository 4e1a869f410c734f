/*
 * Exercises the simulator's FakeCamera over real HTTP with libcurl. Each test drives exchanges
 * through perform(), which makes requests the way the camera library does. It then checks both
 * what the client got back and what the camera recorded: all requests, the authenticated ones, and
 * the in-flight counts. The fixture builds a fresh camera on one fixed loopback address per test,
 * so replies and overrides scripted in one test last only within it. main wraps the whole run in
 * libcurl's global setup and cleanup.
 */
#include "fake_camera.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "digest_auth.h"
#include "request_line.h"

namespace {

using simulator::AuthScheme;
using simulator::Behaviour;
using simulator::digest_response;
using simulator::FakeCamera;
using simulator::parse_digest_params;
using simulator::RecordedRequest;
using simulator::Reply;
using simulator::request_line;

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr char kAddress[] = "127.0.0.10";
constexpr char kUser[] = "admin";
// The password holds colons, so a user:password string is read right only when it is split at the
// first colon.
constexpr char kPassword[] = "pa:ss:word";
// The target carries a query, so tests can tell the full target, which is recorded and signed,
// from its path, which chooses scripted replies.
constexpr char kMoveTarget[] =
    "/ISAPI/PTZCtrl/channels/1/continuous?type=<type>";
constexpr char kPositionTarget[] = "/ISAPI/PTZCtrl/channels/1/absoluteEx";
constexpr char kBody[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PTZData>\n\t<pan>60</pan>\n"
    "</PTZData>\n";

// Every exchange goes to port 80 of kAddress, where the fixture's camera answers.
std::string url(const std::string& target) {
  return std::string("http://") + kAddress + ":80" + target;
}

// code is curl's result; status is the last HTTP status, which stays 0 when no answer came;
// connects counts the new connections curl opened.
struct Exchange {
  CURLcode code = CURLE_OK;
  long status = 0;
  long connects = 0;
  std::string body;
  std::string headers;
  milliseconds elapsed{0};
  // From the status line of the last answer to the last byte of its body.
  std::chrono::microseconds answer_spread{0};
};

// The defaults make an authenticated digest PUT of kBody with the right credentials and a 5 s
// overall limit; each test changes only what it probes.
struct CurlOptions {
  std::string method = "PUT";
  std::string body = kBody;
  std::string userpwd = std::string(kUser) + ":" + kPassword;
  bool digest = true;
  long timeout_s = 5;
  std::vector<std::string> headers;
};

// Collects one part of the answers (header lines or body) with the time
// the part last began or grew.
struct Received {
  std::string* text;
  Clock::time_point at;
};

// curl calls this once per header line of every answer, the 401 challenge included. Restarting the
// clock on each status line leaves it at the last answer's status line. Returning the full size
// tells curl that everything was taken; a smaller count would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* out) {
  auto* received = static_cast<Received*>(out);
  if (std::string_view(data, size * count).rfind("HTTP/", 0) == 0) {
    received->at = Clock::now();
  }
  received->text->append(data, size * count);
  return size * count;
}

// Each chunk moves the time forward, so after the transfer it marks when the last body byte
// arrived.
size_t on_body(char* data, size_t size, size_t count, void* out) {
  auto* received = static_cast<Received*>(out);
  received->at = Clock::now();
  received->text->append(data, size * count);
  return size * count;
}

// One exchange the way the camera library makes it: one easy handle, digest
// only, the XML content type on PUT.
Exchange perform(const std::string& target, const CurlOptions& options = {}) {
  // A fresh easy handle per call shares no connection with earlier exchanges, so each exchange
  // meets its own challenge. The unique_ptr frees the handle on every return.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                           curl_easy_cleanup);
  // The header list must outlive curl_easy_perform, which is why header_list is held until the
  // function returns.
  std::vector<std::string> lines = options.headers;
  if (options.method == "PUT") {
    lines.push_back("Content-Type: application/xml; charset=\"UTF-8\"");
  }
  curl_slist* list = nullptr;
  for (const auto& line : lines) list = curl_slist_append(list, line.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(
      list, curl_slist_free_all);

  Exchange result;
  Received body{&result.body, {}};
  Received head{&result.headers, {}};
  const std::string full_url = url(target);
  curl_easy_setopt(curl.get(), CURLOPT_URL, full_url.c_str());
  // This sets only the method word. On PUT, POSTFIELDS makes curl send the body, with this word in
  // place of POST.
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, options.method.c_str());
  if (options.method == "PUT") {
    // curl does not copy POSTFIELDS, so options.body must stay alive through curl_easy_perform.
    // The explicit size keeps curl from measuring the body with strlen.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, options.body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE,
                     static_cast<long>(options.body.size()));
  }
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, header_list.get());
  // Without digest no credentials are set; tests then send an Authorization header of their own or
  // just collect the challenge.
  if (options.digest) {
    curl_easy_setopt(curl.get(), CURLOPT_USERPWD, options.userpwd.c_str());
    // Digest alone makes curl send first without credentials, read the challenge and then retry,
    // hence two recorded requests per exchange. Against a Basic-only challenge it has nothing to
    // answer with.
    curl_easy_setopt(curl.get(), CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
  }
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, options.timeout_s);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 5L);
  // If no 100 Continue comes, curl sends the body after 3 s anyway; ExpectContinueGetsContinue
  // detects that wait by the elapsed time.
  curl_easy_setopt(curl.get(), CURLOPT_EXPECT_100_TIMEOUT_MS, 3000L);

  const auto start = Clock::now();
  result.code = curl_easy_perform(curl.get());
  result.elapsed =
      std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  // Last body byte minus last status line: a status line at 10.000 ms and a final chunk at 10.050
  // ms give 50 µs.
  result.answer_spread =
      std::chrono::duration_cast<std::chrono::microseconds>(body.at - head.at);
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(curl.get(), CURLINFO_NUM_CONNECTS, &result.connects);
  return result;
}

// Builds a scripted Reply for set_override and set_reply; without a delay it answers at once.
Reply reply(int status, std::string body,
            Behaviour behaviour = Behaviour::kAnswer,
            milliseconds delay = milliseconds(0)) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.behaviour = behaviour;
  r.delay = delay;
  return r;
}

// The camera is built before and destroyed after each test, so nothing scripted carries into the
// next test.
class FakeCameraTest : public ::testing::Test {
 protected:
  FakeCamera camera_{kAddress, kUser, kPassword};
};

TEST_F(FakeCameraTest, DigestPutIsRecordedAuthenticatedWithItsBody) {
  Exchange exchange = perform(kMoveTarget);
  ASSERT_EQ(exchange.code, CURLE_OK);
  EXPECT_EQ(exchange.status, 200);
  EXPECT_EQ(exchange.body, FakeCamera::ok_body());
  EXPECT_EQ(exchange.connects, 1) << "challenge and retry share a connection";

  auto all = camera_.requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_FALSE(all[0].authenticated);
  EXPECT_FALSE(all[0].has_header("Authorization"));
  const RecordedRequest& request = all[1];
  EXPECT_TRUE(request.authenticated);
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, kMoveTarget);
  EXPECT_EQ(request.path(), "/ISAPI/PTZCtrl/channels/1/continuous");
  EXPECT_EQ(request.body, kBody);
  EXPECT_EQ(request.header("content-type"),
            "application/xml; charset=\"UTF-8\"");
  ASSERT_FALSE(request.headers.empty());
  EXPECT_EQ(request.headers[0].first, "Host");
  EXPECT_EQ(request.headers[0].second, kAddress);
  // The challenge is recorded no later than the authenticated retry that answers it.
  EXPECT_LE(all[0].received, request.received);

  ASSERT_EQ(camera_.authenticated_requests().size(), 1u);
  // With the count already reached, a zero timeout still succeeds; asking for a second
  // authenticated request waits the full 50 ms and fails.
  EXPECT_TRUE(camera_.wait_for_authenticated(1, milliseconds(0)));
  EXPECT_FALSE(camera_.wait_for_authenticated(2, milliseconds(50)));
  // Challenge and retry on one connection never overlap.
  EXPECT_EQ(camera_.max_in_flight(), 1);
  EXPECT_EQ(camera_.in_flight(), 0);
  camera_.clear_requests();
  EXPECT_TRUE(camera_.requests().empty());
}

// Every case runs a whole exchange on a cleared log. A wrong credential still costs two requests,
// the challenge and the rejected retry, and gets the 401.
TEST_F(FakeCameraTest, ChecksCredentialsHashForHash) {
  struct Case {
    const char* userpwd;
    bool accepted;
  } cases[] = {
      {"admin:pa:ss:word", true},  // split at the first colon
      {"admin:pa:ss", false},      {"admin:pa:ss:wordx", false},
      {"Admin:pa:ss:word", false}, {"admin:", false},
      {"admin:pa", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userpwd);
    camera_.clear_requests();
    CurlOptions options;
    options.userpwd = c.userpwd;
    Exchange exchange = perform(kMoveTarget, options);
    ASSERT_EQ(exchange.code, CURLE_OK);
    EXPECT_EQ(exchange.status, c.accepted ? 200 : 401);
    EXPECT_EQ(exchange.body, c.accepted ? FakeCamera::ok_body()
                                        : FakeCamera::unauthorized_body());
    EXPECT_EQ(camera_.requests().size(), 2u);
    EXPECT_EQ(camera_.authenticated_requests().size(), c.accepted ? 1u : 0u);
  }

  // After set_unauthorized, a rejected password gets this status and body instead of
  // unauthorized_body().
  camera_.set_unauthorized(401, "<html><body>401</body></html>");
  CurlOptions wrong;
  wrong.userpwd = "admin:nope";
  Exchange exchange = perform(kMoveTarget, wrong);
  EXPECT_EQ(exchange.status, 401);
  EXPECT_EQ(exchange.body, "<html><body>401</body></html>");
}

// The challenge is fetched by hand, and the Authorization header is built here, so that its uri
// can differ from the target actually requested.
TEST_F(FakeCameraTest, DigestUriMustMatchTheTarget) {
  CurlOptions plain;
  plain.method = "GET";
  plain.digest = false;
  Exchange challenge = perform(kPositionTarget, plain);
  ASSERT_EQ(challenge.status, 401);
  const std::string prefix = "WWW-Authenticate: ";
  size_t at = challenge.headers.find(prefix);
  ASSERT_NE(at, std::string::npos) << challenge.headers;
  size_t end = challenge.headers.find("\r\n", at);
  auto params = parse_digest_params(
      challenge.headers.substr(at + prefix.size(), end - at - prefix.size()));
  EXPECT_EQ(params["qop"], "auth");
  EXPECT_EQ(params["algorithm"], "MD5");
  ASSERT_FALSE(params["nonce"].empty());

  struct Case {
    const char* uri;
    bool accepted;
  } cases[] = {{kPositionTarget, true},
               {"/ISAPI/PTZCtrl/channels/1/absoluteEx?x=1", false},
               {"/ISAPI/PTZCtrl/channels/1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    // The hash is computed over c.uri itself, so it is right for that uri; only its mismatch with
    // the requested target can make the camera refuse.
    const std::string response =
        digest_response(kUser, params["realm"], kPassword, "GET", c.uri,
                        params["nonce"], "00000001", "abc", "auth");
    plain.headers = {"Authorization: Digest username=\"admin\", realm=\"" +
                     params["realm"] + "\", nonce=\"" + params["nonce"] +
                     "\", uri=\"" + c.uri +
                     "\", cnonce=\"abc\", nc=00000001, "
                     "qop=auth, response=\"" +
                     response + "\", algorithm=MD5"};
    Exchange exchange = perform(kPositionTarget, plain);
    EXPECT_EQ(exchange.status, c.accepted ? 200 : 401);
    EXPECT_EQ(camera_.requests().back().authenticated, c.accepted);
  }
}

// In Basic mode the challenge offers Basic only.
TEST_F(FakeCameraTest, BasicOnlyModeAcceptsOnlyBasicCredentials) {
  camera_.set_auth_scheme(AuthScheme::kBasic);
  CurlOptions plain;
  plain.digest = false;
  Exchange challenge = perform(kMoveTarget, plain);
  EXPECT_EQ(challenge.status, 401);
  EXPECT_NE(challenge.headers.find(
                "\r\nWWW-Authenticate: Basic realm=\"PTZ Camera\"\r\n"),
            std::string::npos)
      << challenge.headers;

  // "admin:pa:ss:word" and "admin:pa:ss:wore", base64-encoded.
  struct Case {
    const char* what;
    const char* authorization;  // sent by hand; nullptr: libcurl digest
    long status;
  } cases[] = {
      {"basic, right password", "Basic YWRtaW46cGE6c3M6d29yZA==", 200},
      {"basic, wrong password", "Basic YWRtaW46cGE6c3M6d29yZQ==", 401},
      {"digest-only client", nullptr, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    camera_.clear_requests();
    CurlOptions options;
    // The nullptr case keeps the default digest options.
    if (c.authorization != nullptr) {
      options.digest = false;
      options.headers = {std::string("Authorization: ") + c.authorization};
    }
    EXPECT_EQ(perform(kMoveTarget, options).status, c.status);
    EXPECT_EQ(camera_.authenticated_requests().size(),
              c.status == 200 ? 1u : 0u);
  }
  // A digest-only client is never offered digest, so it sends nothing.
  for (const RecordedRequest& request : camera_.requests()) {
    EXPECT_FALSE(request.has_header("Authorization"));
  }
}

// The cases run in order on one camera, each building on the ones before. The 404 set for the
// continuous path is hidden while the override holds, returns once the override is removed, and
// reset_replies restores the defaults.
TEST_F(FakeCameraTest, ScriptedRepliesChooseStatusAndBody) {
  Reply redirect = reply(302, "");
  redirect.headers = {{"Location", "/elsewhere"}};
  struct Case {
    const char* what;
    std::function<void()> script;
    const char* method;
    const char* target;
    long status;
    std::string body;
  } cases[] = {
      {"default position", [] {}, "GET", kPositionTarget, 200,
       FakeCamera::position_body()},
      {"default command", [] {}, "PUT", kMoveTarget, 200,
       FakeCamera::ok_body()},
      {"per path, query ignored",
       [&] {
         // A reply is chosen by method and path, so kMoveTarget with its query still matches this
         // PUT.
         camera_.set_reply("PUT", "/ISAPI/PTZCtrl/channels/1/continuous",
                           reply(404, "<nf/>"));
       },
       "PUT", kMoveTarget, 404, "<nf/>"},
      {"per path is per method", [] {}, "GET",
       "/ISAPI/PTZCtrl/channels/1/continuous", 200, FakeCamera::ok_body()},
      {"server error",
       [&] { camera_.set_reply("GET", kPositionTarget, reply(500, "oops")); },
       "GET", kPositionTarget, 500, "oops"},
      {"redirect not followed",
       [&] { camera_.set_reply("PUT", "/ISAPI/a", redirect); }, "PUT",
       "/ISAPI/a", 302, ""},
      {"override first",
       [&] { camera_.set_override(reply(200, "<override/>")); }, "PUT",
       kMoveTarget, 200, "<override/>"},
      {"override removed", [&] { camera_.set_override(std::nullopt); }, "PUT",
       kMoveTarget, 404, "<nf/>"},
      {"reset", [&] { camera_.reset_replies(); }, "GET", kPositionTarget, 200,
       FakeCamera::position_body()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.script();
    CurlOptions options;
    options.method = c.method;
    Exchange exchange = perform(c.target, options);
    ASSERT_EQ(exchange.code, CURLE_OK);
    EXPECT_EQ(exchange.status, c.status);
    EXPECT_EQ(exchange.body, c.body);
    // The full target, query included, is what the camera records.
    EXPECT_EQ(camera_.requests().back().target, c.target);
  }
  // Redirects are not followed, because FOLLOWLOCATION is never set, so no request to /elsewhere
  // appears.
  EXPECT_NE(camera_.requests().back().target, "/elsewhere");
}

TEST_F(FakeCameraTest, RedirectCarriesItsLocation) {
  Reply redirect = reply(302, "");
  redirect.headers = {{"Location", "/elsewhere"}};
  camera_.set_override(redirect);
  Exchange exchange = perform(kMoveTarget);
  EXPECT_EQ(exchange.status, 302);
  EXPECT_NE(exchange.headers.find("\r\nLocation: /elsewhere\r\n"),
            std::string::npos)
      << exchange.headers;
}

// The three recorded requests are one unauthenticated challenge and two authenticated tries, both
// met by the close.
TEST_F(FakeCameraTest, CloseDropsTheConnectionWithoutAnswer) {
  camera_.set_override(reply(200, "", Behaviour::kClose));
  Exchange exchange = perform(kMoveTarget);
  EXPECT_EQ(exchange.code, CURLE_GOT_NOTHING);
  // curl sends a request again once on a fresh connection when a reused one
  // dies without an answer; the retry already carries credentials.
  EXPECT_EQ(camera_.requests().size(), 3u);
  EXPECT_EQ(camera_.authenticated_requests().size(), 2u);
  EXPECT_EQ(camera_.in_flight(), 0);
  // The retry comes only after the first connection is dropped, so the two tries never overlap.
  EXPECT_EQ(camera_.max_in_flight(), 1);
}

TEST_F(FakeCameraTest, HangHoldsTheRequestUntilTheClientLeaves) {
  camera_.set_override(reply(200, "", Behaviour::kHang));
  CurlOptions options;
  options.timeout_s = 1;
  // A 1-second limit makes curl give up on the hanging request.
  Exchange exchange = perform(kMoveTarget, options);
  EXPECT_EQ(exchange.code, CURLE_OPERATION_TIMEDOUT);
  // 950 ms rather than a full second allows for timer granularity.
  EXPECT_GE(exchange.elapsed, milliseconds(950));
  EXPECT_EQ(camera_.authenticated_requests().size(), 1u);
  // The camera sees the client leave only some time after curl returns, so this waits instead of
  // checking once.
  EXPECT_TRUE(camera_.wait_for_in_flight(0, milliseconds(2000)));
  EXPECT_EQ(camera_.max_in_flight(), 1);
}

TEST_F(FakeCameraTest, CountsOverlappingRequests) {
  // The 200 ms delay keeps each request in flight long enough for two concurrent clients to
  // overlap.
  camera_.set_override(
      reply(200, "<ok/>", Behaviour::kAnswer, milliseconds(200)));
  perform(kMoveTarget);
  perform(kMoveTarget);
  EXPECT_EQ(camera_.max_in_flight(), 1) << "one after another";

  camera_.reset_max_in_flight();
  EXPECT_EQ(camera_.max_in_flight(), 0);
  Exchange first, second;
  std::thread a([&] { first = perform(kMoveTarget); });
  std::thread b([&] { second = perform(kMoveTarget); });
  a.join();
  b.join();
  EXPECT_EQ(first.body, "<ok/>");
  EXPECT_EQ(second.body, "<ok/>");
  EXPECT_EQ(camera_.max_in_flight(), 2);
  EXPECT_EQ(camera_.in_flight(), 0);
}

// An answer in two writes waits for a delayed ACK (at least 40 ms) between
// them. Time the answer itself, from its status line to its last byte: in
// one write that is one read, so load and sanitizers barely show in it, and
// the median shrugs off the odd preemption.
TEST_F(FakeCameraTest, AnswersArriveInOnePiece) {
  // Of 21 runs the median is element 10, which nth_element puts in place without a full sort.
  std::vector<std::chrono::microseconds> spreads;
  for (int i = 0; i < 21; ++i) {
    const Exchange exchange = perform(kMoveTarget);
    ASSERT_EQ(exchange.status, 200);
    spreads.push_back(exchange.answer_spread);
  }
  std::nth_element(spreads.begin(), spreads.begin() + 10, spreads.end());
  // 20000 µs is half the 40 ms minimum that a delayed ACK would add.
  EXPECT_LT(spreads[10].count(), 20000) << "microseconds";
  EXPECT_EQ(camera_.authenticated_requests().size(), 21u);
}

TEST_F(FakeCameraTest, ExpectContinueGetsContinue) {
  CurlOptions options;
  // A 4000-byte body with an explicit Expect header makes curl wait for the interim answer before
  // it sends the body.
  options.body = std::string(4000, 'x');
  options.headers = {"Expect: 100-continue"};
  Exchange exchange = perform(kMoveTarget, options);
  EXPECT_EQ(exchange.status, 200);
  // Without the interim answer curl waits its 3-second expect time-out.
  EXPECT_LT(exchange.elapsed, milliseconds(2500));
  ASSERT_EQ(camera_.authenticated_requests().size(), 1u);
  EXPECT_EQ(camera_.authenticated_requests()[0].body, options.body);
}

TEST(FakeCameraLifetimeTest, DestructionIsQuickWhileAClientHangs) {
  auto camera = std::make_unique<FakeCamera>(kAddress, kUser, kPassword);
  camera->set_override(reply(200, "", Behaviour::kHang));
  Exchange exchange;
  std::thread client([&] { exchange = perform(kMoveTarget); });
  // Waits until the request is inside the camera, so that destruction happens mid-request.
  ASSERT_TRUE(camera->wait_for_in_flight(1, milliseconds(3000)));
  const auto start = Clock::now();
  camera.reset();
  // Waiting for the client would last until its 5-second limit.
  EXPECT_LT(Clock::now() - start, milliseconds(2500));
  client.join();
  EXPECT_NE(exchange.code, CURLE_OK);
  // Under 4 s shows that the camera dropped the connection, rather than the client's own 5 s limit
  // ending the exchange.
  EXPECT_LT(exchange.elapsed, milliseconds(4000));
}

TEST(FakeCameraLifetimeTest, BindFailureNamesTheAddress) {
  FakeCamera first("127.0.0.11", kUser, kPassword);
  // The first address is already bound by first; the second cannot be parsed. The error for each
  // must name that address.
  for (const char* address : {"127.0.0.11", "not-an-address"}) {
    try {
      FakeCamera second(address, kUser, kPassword);
      ADD_FAILURE() << "bound " << address << " twice";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(address), std::string::npos)
          << error.what();
    }
  }
}

TEST(RequestLineTest, ShowsControlCharactersEscaped) {
  RecordedRequest request;
  request.method = "PUT";
  request.target = kMoveTarget;
  request.authenticated = true;
  // The body holds newline, tab, CR, a backslash and byte 0x01. Each comes out escaped: \n, \t,
  // \r, a doubled backslash and \x01.
  request.body = "<a>\n\t<b>1</b>\r\n</a>\\\x01";
  EXPECT_EQ(request_line(request),
            "PUT /ISAPI/PTZCtrl/channels/1/continuous?type=<type> auth=yes "
            "body=<a>\\n\\t<b>1</b>\\r\\n</a>\\\\\\x01");
  request.method = "GET";
  request.authenticated = false;
  request.body.clear();
  EXPECT_EQ(request_line(request),
            "GET /ISAPI/PTZCtrl/channels/1/continuous?type=<type> auth=no "
            "body=");
}

}  // namespace

int main(int argc, char** argv) {
  // libcurl's global setup runs before any test thread creates an easy handle, and its cleanup
  // runs after all of them.
  curl_global_init(CURL_GLOBAL_ALL);
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  curl_global_cleanup();
  return result;
}

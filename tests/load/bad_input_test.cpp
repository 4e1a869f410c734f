// Bad input at the real oskven_server: bodies that are not messages, an
// oversized message, unknown methods, and bytes that are not HTTP/2 at all.
// Each must be refused by gRPC without anything reaching the camera, and the
// server must go on answering.
#include <arpa/inet.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fake_camera.h"
#include "oskven_entry.grpc.pb.h"
#include "path_call.h"
#include "process.h"

namespace {

using testsupport::CallPath;
using testsupport::PathCallResult;

constexpr char kCameraAddress[] = "127.0.0.100";
constexpr int kPort = 30200;
const std::string kTarget = "127.0.0.1:" + std::to_string(kPort);

// Generous: a 5 MiB body under a sanitizer is slow to send.
constexpr std::chrono::seconds kCallTimeout(20);

const std::vector<std::string> kMethods = {"oskPan",   "oskTilt",  "oskZoom",
                                           "oskFocus", "oskLight", "oskReset"};

std::string Path(const std::string& method) {
  return "/oskentry.OskvenEntry/" + method;
}

// Does a message of this method's request type accept the bytes?
bool Parses(const std::string& method, const std::string& body) {
  if (method == "oskFocus")
    return oskentry::SintRequest().ParseFromString(body);
  if (method == "oskLight")
    return oskentry::BoolRequest().ParseFromString(body);
  if (method == "oskReset") {
    return oskentry::OskNullRequest().ParseFromString(body);
  }
  return oskentry::MoveRequest().ParseFromString(body);
}

// Fixed-seed random bytes that this method's request type rejects.
std::string RandomInvalidBody(const std::string& method, unsigned seed) {
  std::mt19937 random(seed);
  for (;;) {
    std::string body(8 + random() % 56, '\0');
    for (char& c : body) c = static_cast<char>(random());
    if (!Parses(method, body)) return body;
  }
}

// A socket fd that closes itself.
class Socket {
 public:
  Socket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Sends raw bytes to the gRPC port, then reads until the server closes the
// connection. Returns what came back; `closed` tells whether it closed
// within the time limit.
std::string RawTcp(const std::string& bytes, bool& closed) {
  closed = false;
  Socket s;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) !=
      0) {
    ADD_FAILURE() << "cannot connect to the gRPC port";
    return "";
  }
  if (send(s.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(bytes.size())) {
    ADD_FAILURE() << "short send";
  }
  std::string received;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{s.fd(), POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[1024];
    const ssize_t n = recv(s.fd(), buffer, sizeof buffer, 0);
    if (n <= 0) {  // orderly close or reset: either way the server hung up
      closed = true;
      break;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

class BadInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    camera_ = new simulator::FakeCamera(kCameraAddress, "admin", "secret");
    server_ = new testsupport::ChildProcess(
        {OSKVEN_SERVER_PATH, "-i", kCameraAddress, "-p", std::to_string(kPort),
         "-u", "admin", "-k", "secret"});
    ASSERT_TRUE(server_->wait_for_stdout("[Info] Server listening on",
                                         std::chrono::seconds(30)))
        << server_->stdout_text() << server_->stderr_text();
  }
  static void TearDownTestSuite() {
    // An orderly stop, so that a sanitizer's exit report shows in the status.
    server_->send_signal(SIGTERM);
    const auto status = server_->wait(std::chrono::seconds(20));
    EXPECT_TRUE(status && status->exited && status->code == 0)
        << server_->stderr_text();
    delete server_;
    delete camera_;
  }

  void SetUp() override {
    ASSERT_TRUE(Running()) << server_->stderr_text();
    camera_->clear_requests();
  }

  // The server still serves: a call that needs no camera answers OK.
  void ExpectStillServing() {
    oskentry::SintRequest request;
    request.set_multi(7);
    PathCallResult reply =
        CallPath(channel_, Path("oskFocus"), request, kCallTimeout);
    EXPECT_TRUE(reply.status.ok())
        << reply.status.error_code() << " " << reply.status.error_message();
    oskentry::OskCommonReply parsed;
    EXPECT_TRUE(parsed.ParseFromString(reply.body));
    EXPECT_FALSE(parsed.state());
    EXPECT_TRUE(Running()) << server_->stderr_text();
  }

  static bool Running() {
    return !server_->wait(std::chrono::milliseconds(0)).has_value();
  }

  void ExpectCameraUntouched() {
    EXPECT_TRUE(camera_->requests().empty())
        << camera_->requests().size() << " request(s), first "
        << camera_->requests().front().target;
  }

  static simulator::FakeCamera* camera_;
  static testsupport::ChildProcess* server_;
  std::shared_ptr<grpc::Channel> channel_ =
      grpc::CreateChannel(kTarget, grpc::InsecureChannelCredentials());
};

simulator::FakeCamera* BadInputTest::camera_ = nullptr;
testsupport::ChildProcess* BadInputTest::server_ = nullptr;

TEST_F(BadInputTest, BodiesThatAreNotMessagesAreRefusedByEveryMethod) {
  struct Body {
    const char* name;
    std::string bytes;
  };
  for (const std::string& method : kMethods) {
    const std::vector<Body> bodies = {
        {"truncated varint", std::string("\x08\x80", 2)},
        {"length past the end", std::string("\x0a\x05\x01", 3)},
        {"random bytes 1", RandomInvalidBody(method, 1)},
        {"random bytes 2", RandomInvalidBody(method, 2)},
        {"random bytes 3", RandomInvalidBody(method, 3)},
    };
    for (const Body& body : bodies) {
      SCOPED_TRACE(method + ", " + body.name);
      ASSERT_FALSE(Parses(method, body.bytes));
      PathCallResult reply =
          CallPath(channel_, Path(method), body.bytes, kCallTimeout);
      // gRPC's own answer to a request it cannot deserialize.
      EXPECT_EQ(reply.status.error_code(), grpc::StatusCode::INTERNAL)
          << reply.status.error_message();
    }
  }
  ExpectCameraUntouched();
  ExpectStillServing();
}

TEST_F(BadInputTest, OversizedMessageIsRefused) {
  // A valid pan posi followed by an unknown 5 MiB field: only its size is
  // wrong, beyond gRPC's default 4 MiB receive limit.
  std::string body("\x08\x02", 2);
  const std::size_t payload = 5u << 20;
  body += '\x12';
  for (std::size_t n = payload;; n >>= 7) {
    if (n < 0x80) {
      body += static_cast<char>(n);
      break;
    }
    body += static_cast<char>((n & 0x7f) | 0x80);
  }
  body.append(payload, 'x');
  oskentry::MoveRequest parsed;
  ASSERT_TRUE(parsed.ParseFromString(body));
  ASSERT_EQ(parsed.direction(), oskentry::posi);

  PathCallResult reply = CallPath(channel_, Path("oskPan"), body, kCallTimeout);
  EXPECT_EQ(reply.status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED)
      << reply.status.error_message();
  ExpectCameraUntouched();
  ExpectStillServing();
}

TEST_F(BadInputTest, UnknownMethodPathsAreUnimplemented) {
  oskentry::MoveRequest posi;
  posi.set_direction(oskentry::posi);
  for (const char* path :
       {"/oskentry.OskvenEntry/oskNope", "/oskentry.OskvenEntry/oskpan",
        "/oskentry.Other/oskPan", "/oskPan", "/"}) {
    SCOPED_TRACE(path);
    PathCallResult reply = CallPath(channel_, path, posi, kCallTimeout);
    EXPECT_EQ(reply.status.error_code(), grpc::StatusCode::UNIMPLEMENTED)
        << reply.status.error_message();
  }
  ExpectCameraUntouched();
  ExpectStillServing();
}

TEST_F(BadInputTest, BytesThatAreNotHttp2AreHungUpOn) {
  std::mt19937 random(8);
  std::string junk(4096, '\0');
  for (char& c : junk) c = static_cast<char>(random());
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 request",
       "POST /oskentry.OskvenEntry/oskPan HTTP/1.1\r\nHost: 127.0.0.1\r\n"
       "Content-Type: application/grpc\r\nContent-Length: 7\r\n\r\n"
       "\x00\x00\x00\x00\x02\x08\x02"},
      {"HTTP/1.1 GET", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"random bytes", junk},
      {"preface then junk",
       std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + junk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool closed = false;
    const std::string answer = RawTcp(c.bytes, closed);
    EXPECT_TRUE(closed) << "connection still open";
    EXPECT_EQ(answer.find("HTTP/1.1 2"), std::string::npos) << answer;
  }
  ExpectCameraUntouched();
  ExpectStillServing();
}

TEST_F(BadInputTest, RealCommandStillReachesTheCameraAfterwards) {
  oskentry::MoveRequest posi;
  posi.set_direction(oskentry::posi);
  PathCallResult reply = CallPath(channel_, Path("oskPan"), posi, kCallTimeout);
  ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
  oskentry::OskCommonReply parsed;
  ASSERT_TRUE(parsed.ParseFromString(reply.body));
  EXPECT_TRUE(parsed.state());
  const auto requests = camera_->authenticated_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_NE(requests[0].body.find("<pan>60</pan>"), std::string::npos)
      << requests[0].body;
}

}  // namespace

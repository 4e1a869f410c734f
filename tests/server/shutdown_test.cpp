// SIGINT and SIGTERM end the real server in order and leave the camera
// still. Each case has its own camera address and port.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "fake_camera.h"
#include "server_process.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Waits end with the event; on a loaded machine a sanitized start can take
// seconds.
constexpr milliseconds kProcessWait{30000};

constexpr char kUser[] = "admin";
constexpr char kPassword[] = "Secret12";

bool IsStop(const testsupport::RecordedRequest& r) {
  return r.method == "PUT" &&
         r.body.find("\t<pan>0</pan>\n\t<tilt>0</tilt>\n\t<zoom>0</zoom>\n") !=
             std::string::npos;
}

struct SignalCase {
  const char* name;
  int signal_number;
  const char* address;
  int port;
};

class ShutdownTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ShutdownTest, WhilePanningExitsZeroAndStopsTheCamera) {
  const SignalCase& c = GetParam();
  testsupport::FakeCamera camera(c.address, kUser, kPassword);
  auto server = StartServer({"-i", c.address, "-p", std::to_string(c.port),
                             "-u", kUser, "-k", kPassword});
  ASSERT_TRUE(server->wait_for_stdout("listening", kProcessWait));
  // The client keeps its connection open across the shutdown.
  auto stub = StubFor(c.port);
  bool state = false;
  ASSERT_TRUE(PanAnswered(*stub, 2, &state));
  ASSERT_TRUE(state);

  const auto signalled = steady_clock::now();
  server->send_signal(c.signal_number);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  // The shutdown gives calls 500 ms to answer; one that waited for the open
  // connection, or for a camera exchange to run out its 5 s, would take
  // longer. The rest is for loaded or sanitized runs (the leak check at exit
  // among them).
  EXPECT_LT(steady_clock::now() - signalled, milliseconds(5000));
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);

  const auto requests = camera.authenticated_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(IsStop(requests[1])) << requests[1].body;
  EXPECT_EQ(server->stdout_text(),
            StartLines(c.port) + "[Info] oskPan: direction clockwise.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ShutdownTest,
    ::testing::Values(SignalCase{"Term", SIGTERM, "127.0.0.70", 30120},
                      SignalCase{"Int", SIGINT, "127.0.0.71", 30121}),
    [](const ::testing::TestParamInfo<SignalCase>& info) {
      return info.param.name;
    });

TEST(ShutdownIdleTest, NothingMovingSendsNothing) {
  testsupport::FakeCamera camera("127.0.0.72", kUser, kPassword);
  auto server = StartServer(
      {"-i", "127.0.0.72", "-p", "30122", "-u", kUser, "-k", kPassword});
  ASSERT_TRUE(server->wait_for_stdout("listening", kProcessWait));
  bool state = false;
  auto stub = StubFor(30122);
  ASSERT_TRUE(PanAnswered(*stub, 2, &state));
  ASSERT_TRUE(PanAnswered(*stub, 1, &state));
  server->send_signal(SIGTERM);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(camera.authenticated_requests().size(), 2u);
}

}  // namespace

// The real oskven_server binary: its command line and start-up output.
// Each case that starts a server uses its own port (and camera address).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "case_name.h"
#include "fake_camera.h"
#include "server_process.h"

namespace {

using std::chrono::milliseconds;
using testsupport::FocusAnswered;
using testsupport::kServerPath;
using testsupport::PanAnswered;
using testsupport::StartLines;
using testsupport::StartServer;
using testsupport::StubFor;
using testsupport::Usage;

// Waits end with the event; on a loaded machine a sanitized start or exit
// can take seconds.
constexpr milliseconds kExitWait{30000};

struct Rejected {
  std::string name;
  std::vector<std::string> args;
  std::string stderr_text;  // byte for byte; the usage text is on stdout
};

void PrintTo(const Rejected& c, std::ostream* os) { *os << c.name; }

class RejectedCommandLineTest : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedCommandLineTest, PrintsUsageAndExitsOne) {
  auto server = StartServer(GetParam().args);
  const auto status = server->wait(kExitWait);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1);
  EXPECT_EQ(server->stdout_text(), Usage());
  EXPECT_EQ(server->stderr_text(), GetParam().stderr_text);
}

std::string Diagnostic(const std::string& text) {
  return kServerPath + ": " + text + "\n";
}

std::string BadPort(const std::string& text) {
  return "[Error] Invalid port \"" + text +
         "\": expected a whole number from 1 to 65535.\n";
}

std::vector<Rejected> RejectedCases() {
  const std::vector<std::string> rest{"-i",    "127.0.0.1", "-u",
                                      "admin", "-k",        "pw"};
  auto with_port = [&](const std::string& port) {
    std::vector<std::string> args{"-p", port};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  };
  return {
      {"NoArguments", {}, ""},
      {"ShortHelp", {"-h"}, Diagnostic("invalid option -- 'h'")},
      {"LongHelp", {"--help"}, Diagnostic("unrecognized option '--help'")},
      {"IpWithoutValue",
       {"-i"},
       Diagnostic("option requires an argument -- 'i'")},
      {"LongIpWithoutValue",
       {"-p", "30100", "--ip"},
       Diagnostic("option '--ip' requires an argument")},
      {"AmbiguousAbbreviation",
       {"-i", "127.0.0.1", "--p", "30100", "-u", "a", "-k", "b"},
       Diagnostic(
           "option '--p' is ambiguous; possibilities: '--port' '--password'")},
      {"MissingPassword", {"-i", "127.0.0.1", "-p", "30100", "-u", "a"}, ""},
      {"MissingIp", {"-p", "30100", "-u", "a", "-k", "b"}, ""},
      {"MissingUser", {"-i", "127.0.0.1", "-p", "30100", "-k", "b"}, ""},
      {"MissingPort", {"-i", "127.0.0.1", "-u", "a", "-k", "b"}, ""},
      {"PortLetters", with_port("abc"), BadPort("abc")},
      {"PortTrailingLetter", with_port("50051x"), BadPort("50051x")},
      {"PortNegative", with_port("-5"), BadPort("-5")},
      {"PortZero", with_port("0"), BadPort("0")},
      {"PortTooLarge", with_port("70000"), BadPort("70000")},
      {"PortJustTooLarge", with_port("65536"), BadPort("65536")},
      {"PortBeyondLong", with_port("99999999999999999999"),
       BadPort("99999999999999999999")},
      {"PortEmpty", with_port(""), BadPort("")},
      {"PortLeadingSpace", with_port(" 30100"), BadPort(" 30100")},
      {"PortPlusSign", with_port("+30100"), BadPort("+30100")},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedCommandLineTest,
                         ::testing::ValuesIn(RejectedCases()),
                         testsupport::CaseName());

// Starts, shows exactly the start-up lines, serves, ends on SIGTERM.
void ExpectServes(testsupport::ChildProcess& server, int port) {
  ASSERT_TRUE(server.wait_for_stdout("listening", kExitWait))
      << server.stderr_text();
  auto stub = StubFor(port);
  EXPECT_TRUE(FocusAnswered(*stub));
  const auto signalled = std::chrono::steady_clock::now();
  server.send_signal(SIGTERM);
  const auto status = server.wait(kExitWait);
  // An open client connection does not hold the shutdown up.
  // 500 ms of grace for calls; held up by the connection it would use the
  // whole wait. The rest is slack for loaded or sanitized runs.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, milliseconds(5000));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(server.stdout_text(), StartLines(port));
  EXPECT_EQ(server.stderr_text(), "");
}

TEST(CommandLineTest, WordsThatAreNotOptionsAreIgnored) {
  auto server = StartServer({"first", "-i", "127.0.0.1", "second", "-p",
                             "30100", "-u", "admin", "-k", "pw", "third"});
  ExpectServes(*server, 30100);
}

TEST(CommandLineTest, LaterPortWins) {
  auto server = StartServer(
      {"-i", "127.0.0.1", "-p", "30101", "-p", "30102", "-u", "a", "-k", "b"});
  ExpectServes(*server, 30102);
}

TEST(CommandLineTest, LongFormsAndAbbreviationReachTheCamera) {
  simulator::FakeCamera camera("127.0.0.75", "operator", "Top.Secret");
  auto server = StartServer({"--ip=127.0.0.75", "--port", "30103",
                             "--user=operator", "--pass", "Top.Secret"});
  ASSERT_TRUE(server->wait_for_stdout("listening", kExitWait));

  // The password is gone from the process's argument vector.
  std::ifstream cmdline("/proc/" + std::to_string(server->pid()) + "/cmdline");
  const std::string args((std::istreambuf_iterator<char>(cmdline)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(args.find("Top.Secret"), std::string::npos);
  EXPECT_NE(args.find("operator"), std::string::npos);

  // The camera accepts the credentials it was given.
  bool state = false;
  ASSERT_TRUE(PanAnswered(*StubFor(30103), 2, &state));
  EXPECT_TRUE(state);
  const auto requests = camera.authenticated_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target,
            "/ISAPI/PTZCtrl/channels/1/continuous?type=<type>");
  EXPECT_EQ(server->stdout_text(),
            StartLines(30103) + "[Info] oskPan: direction clockwise.\n");
  EXPECT_EQ(server->stdout_text().find("Top.Secret"), std::string::npos);
}

TEST(CommandLineTest, SecondServerOnABusyPortExitsOne) {
  auto first =
      StartServer({"-i", "127.0.0.1", "-p", "30104", "-u", "a", "-k", "b"});
  ASSERT_TRUE(first->wait_for_stdout("listening", kExitWait));

  // gRPC's own log line is turned off here so stderr can be compared whole.
  auto second =
      StartServer({"-i", "127.0.0.1", "-p", "30104", "-u", "a", "-k", "b"},
                  {"GRPC_VERBOSITY=NONE"});
  const auto status = second->wait(kExitWait);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1);
  EXPECT_EQ(second->stdout_text(),
            "[Info] Version 0.1.5\n[Info] Server init successfully.\n");
  EXPECT_EQ(second->stderr_text(),
            "[Error] Fail to start grpc server on 0.0.0.0:30104.\n");

  // With gRPC's logging at its default, the program's line still ends it.
  auto third =
      StartServer({"-i", "127.0.0.1", "-p", "30104", "-u", "a", "-k", "b"});
  const auto third_status = third->wait(kExitWait);
  ASSERT_TRUE(third_status);
  EXPECT_EQ(third_status->code, 1);
  const std::string err = third->stderr_text();
  const std::string line =
      "[Error] Fail to start grpc server on 0.0.0.0:30104.\n";
  ASSERT_GE(err.size(), line.size());
  EXPECT_EQ(err.substr(err.size() - line.size()), line);

  // The first one still serves, alone.
  ExpectServes(*first, 30104);
}

// The ends of the port range are ports like any other.
TEST(CommandLineTest, LowestAndHighestPortsAreServed) {
  for (int port : {1, 65535}) {
    SCOPED_TRACE(port);
    auto server = StartServer(
        {"-i", "127.0.0.1", "-p", std::to_string(port), "-u", "a", "-k", "b"});
    ExpectServes(*server, port);
  }
}

}  // namespace

/*
 * Runs the demo program, whose path comes from the OSKVEN_DEMO_PATH build definition, as a child
 * process against a RecordingService on port 48057. Each run is checked for its exit status,
 * stdout, stderr and the ordered list of recorded calls. The options table fixes how values are
 * converted. Pan, tilt and zoom stop when the value truncates to zero or is NaN, and otherwise
 * follow its sign, even beyond 32 bits. The light is on only when the decimal number, cut to its
 * low 32 bits, is positive. A bad option ends the run with status 1 after the calls already made.
 * Failed calls print one line each and leave the status at 0.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "exit_code.h"
#include "loopback_server.h"
#include "process.h"
#include "recording_service.h"

namespace {

using testsupport::Answer;
using testsupport::ChildProcess;
using testsupport::LoopbackServer;
using testsupport::RecordingService;
using Calls = std::vector<std::string>;

const std::string kDemo = OSKVEN_DEMO_PATH;
// The demo is started with kDemo as its first argument, so its usage line and diagnostics name
// that path.
const std::string kUsage =
    "Usage: " + kDemo + " -p <pan> -t <tilt> -z <zoom> -l <light>\n";

struct Result {
  int status;
  std::string out;
  std::string err;
};

// args is taken by value so that the program path can be put in front as argv[0]. ExitCode waits
// up to 60 s and gives -1 if the child still runs.
Result RunDemo(std::vector<std::string> args) {
  args.insert(args.begin(), kDemo);
  ChildProcess demo(args);
  const int status = testsupport::ExitCode(demo);
  return {status, demo.stdout_text(), demo.stderr_text()};
}

// Builds the space-separated command line used to label each case in SCOPED_TRACE.
std::string Join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words)
    text += (text.empty() ? "" : " ") + word;
  return text;
}

class DemoTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new RecordingService();
    server_ = new LoopbackServer(service_, "127.0.0.1:48057");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { service_->reset(); }

  static RecordingService* service_;
  static LoopbackServer* server_;
};

RecordingService* DemoTest::service_ = nullptr;
LoopbackServer* DemoTest::server_ = nullptr;

// A negative direction is the default value and is not sent, so it records as "{}", while stop is
// sent explicitly.
const char kPanPositive[] = "oskPan {direction: posi}";
const char kPanStop[] = "oskPan {direction: stop}";
const char kPanNegative[] = "oskPan {}";
const char kLightOn[] = "oskLight {state: true}";
const char kLightOff[] = "oskLight {}";
const char kReset[] = "oskReset {dummy: true}";

TEST_F(DemoTest, OptionsBecomeCallsInOrder) {
  struct Case {
    std::vector<std::string> args;
    Calls calls;
  };
  // Pan examples: "0.9" and "-0.9" truncate to 0 and stop, "abc" reads as 0, "0x10" and "1e3" are
  // positive. Light examples: 4294967297 keeps low bits 1 and is on. 4294967296 keeps 0 and is
  // off. 2147483648 becomes negative as a 32-bit value and is off. 99999999999999999999 is off,
  // like -3.
  const Case cases[] = {
      {{}, {}},
      {{"-p", "1", "-p", "0"}, {kPanPositive, kPanStop}},
      {{"-p", "0.9"}, {kPanStop}},
      {{"-p", "-0.9"}, {kPanStop}},
      {{"-p", "abc"}, {kPanStop}},
      {{"-p", "-1.5"}, {kPanNegative}},
      {{"-p", "1e3"}, {kPanPositive}},
      {{"-p", "0x10"}, {kPanPositive}},
      {{"-p", "-5"}, {kPanNegative}},
      {{"-p", "  7"}, {kPanPositive}},
      {{"-p2"}, {kPanPositive}},
      // The 32-bit limits and their neighbours: 2^31 itself, cast as it is,
      // would come out negative.
      {{"-p", "2147483647"}, {kPanPositive}},
      {{"-p", "2147483647.9"}, {kPanPositive}},
      {{"-p", "2147483648"}, {kPanPositive}},
      {{"-p", "-2147483648"}, {kPanNegative}},
      {{"-p", "-2147483648.9"}, {kPanNegative}},
      {{"-p", "-2147483649"}, {kPanNegative}},
      // Beyond 32 bits the sign decides, NaN stops.
      {{"-p", "3e9"}, {kPanPositive}},
      {{"-p", "-3e9"}, {kPanNegative}},
      {{"-p", "1e400"}, {kPanPositive}},
      {{"-p", "inf"}, {kPanPositive}},
      {{"-p", "-inf"}, {kPanNegative}},
      {{"-p", "nan"}, {kPanStop}},
      {{"-t", "1", "-t", "-1", "-t", "0"},
       {"oskTilt {direction: posi}", "oskTilt {}",
        "oskTilt {direction: stop}"}},
      {{"-z", "1", "-z", "-1", "-z", "0"},
       {"oskZoom {direction: posi}", "oskZoom {}",
        "oskZoom {direction: stop}"}},
      {{"-l1"}, {kLightOn}},
      {{"-l", "1"}, {kLightOn}},
      {{"-l", "0"}, {kLightOff}},
      {{"-l", "-3"}, {kLightOff}},
      {{"-l", "abc"}, {kLightOff}},
      {{"-l", "4294967297"}, {kLightOn}},
      {{"-l", "4294967296"}, {kLightOff}},
      {{"-l", "2147483648"}, {kLightOff}},
      {{"-l", "99999999999999999999"}, {kLightOff}},
      // Decimal only: "0x1" is 0 and letters, "08" is eight, not 0 and a
      // digit that octal lacks.
      {{"-l", "0x1"}, {kLightOff}},
      {{"-l", "08"}, {kLightOn}},
      {{"-r"}, {kReset}},
      // Words that are not options are skipped, wherever they stand.
      {{"word", "-r", "more", "-l", "1"}, {kReset, kLightOn}},
      {{"-r", "-p", "-1", "-l", "0", "-z", "1", "-r"},
       {kReset, kPanNegative, kLightOff, "oskZoom {direction: posi}", kReset}},
  };
  // Each case runs in a fresh process against a freshly reset service, so the calls list holds
  // that run's calls only.
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    service_->reset();
    const Result result = RunDemo(c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(service_->calls(), c.calls);
  }
}

TEST_F(DemoTest, BadOptionEndsWithUsageAfterTheEarlierCalls) {
  struct Case {
    std::vector<std::string> args;
    Calls calls;
    std::string diagnostic;
  };
  // In the first case, -r and -p 1 are carried out before -x is reached, and -l 1 after it never
  // runs, so options act one by one as they are read. A trailing -t has no argument.
  const Case cases[] = {
      {{"-r", "-p", "1", "-x", "-l", "1"},
       {kReset, kPanPositive},
       "invalid option -- 'x'"},
      {{"-h"}, {}, "invalid option -- 'h'"},
      // Without long options "--help" reads as the letters "-help".
      {{"--help"}, {}, "invalid option -- '-'"},
      {{"-l", "1", "-t"}, {kLightOn}, "option requires an argument -- 't'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    service_->reset();
    const Result result = RunDemo(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // The diagnostic is prefixed with the program path, as getopt does with argv[0], and the usage
    // line follows on stderr.
    EXPECT_EQ(result.err, kDemo + ": " + c.diagnostic + "\n" + kUsage);
    EXPECT_EQ(service_->calls(), c.calls);
  }
}

// The hook runs on the server inside the light call, before that call is answered. The demo is
// blocked waiting for the reply at that point, so "10: busy" can only be in its stdout pipe if it
// was flushed before the light call. The promise hands the hook the child, which only exists once
// the demo has started.
TEST_F(DemoTest, FailedCallPrintsItsLineAtOnceAndTheNextOptionRuns) {
  service_->set_answer("oskPan", Answer{grpc::StatusCode::ABORTED, "busy"});
  service_->set_answer("oskReset", Answer{grpc::StatusCode::UNKNOWN, ""});
  // The light call is answered only once the pan failure has reached the
  // pipe, so the line must be flushed before the next call is made.
  std::promise<ChildProcess*> started;
  std::shared_future<ChildProcess*> child = started.get_future().share();
  std::promise<bool> flushed;
  service_->set_hook([&](const std::string& call) {
    if (call != kLightOn) return;
    const auto deadline = std::chrono::seconds(10);
    // The light call happens once in this run, so set_value is reached once. Its result is checked
    // only after the demo has exited.
    flushed.set_value(child.wait_for(deadline) == std::future_status::ready &&
                      child.get()->wait_for_stdout(
                          "10: busy\n", std::chrono::milliseconds(deadline)));
  });

  ChildProcess demo({kDemo, "-p", "1", "-l", "1", "-r", "-p", "0"});
  started.set_value(&demo);
  EXPECT_EQ(testsupport::ExitCode(demo), 0);
  EXPECT_TRUE(flushed.get_future().get());
  // Pan 1 fails with ABORTED (10) and light succeeds silently. Reset fails with UNKNOWN (2) and an
  // empty message, giving "2: ". Pan 0 hits the oskPan answer again. The status is still 0.
  EXPECT_EQ(demo.stdout_text(), "10: busy\n2: \n10: busy\n");
  EXPECT_EQ(demo.stderr_text(), "");
  EXPECT_EQ(service_->calls(),
            (Calls{kPanPositive, kLightOn, kReset, kPanStop}));
}

// OK with state false is a refusal, not an error: nothing is printed and the status stays 0.
TEST_F(DemoTest, RefusedStateIsNoFailure) {
  service_->set_answer("oskPan", Answer{grpc::StatusCode::OK, "", false});
  const Result result = RunDemo({"-p", "1"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(service_->calls(), Calls{kPanPositive});
}

// No server on the port at all.
TEST(DemoWithoutServer, EveryOptionPrintsOneFailureLineAndStatusStaysZero) {
  // There is no fixture here, so nothing listens on the port. The four options must give four
  // lines, each starting with "14: ".
  const Result result = RunDemo({"-p", "1", "-t", "-1", "-l", "1", "-r"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  std::vector<std::string> lines;
  size_t start = 0;
  // After the loop, start equals the size only when the output ends in a newline. Otherwise text
  // after the last newline is left over.
  for (size_t end; (end = result.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(result.out.substr(start, end - start));
  }
  EXPECT_EQ(start, result.out.size()) << "unterminated line: " << result.out;
  ASSERT_EQ(lines.size(), 4u) << result.out;
  for (const std::string& line : lines)
    EXPECT_EQ(line.rfind("14: ", 0), 0u) << line;
}

}  // namespace

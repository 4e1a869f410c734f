#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera_fixture.h"
#include "expected_text.h"
#include "output_capture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr char kAddress[] = "127.0.0.26";

// The exchange limit is 5 s. Load only makes a call later, never earlier, so
// the lower bound is firm; the upper one is far above anything a busy or
// sanitized run adds, and still well below a 30 s limit.
constexpr milliseconds kAtLeast{4500};
constexpr milliseconds kWellBefore{15000};

struct HangCase {
  const char* name;
  std::function<int(Ptz::Varnel&)> call;
  std::string line;
};

// The three kinds of exchange run side by side against one camera that
// reads each request and never answers, so the case costs one limit.
TEST(CameraThatNeverAnswers, EveryExchangeFailsAfterTheFiveSecondLimit) {
  simulator::FakeCamera camera(kAddress, testsupport::kUser,
                               testsupport::kPassword);
  simulator::Reply hang;
  hang.behaviour = simulator::Behaviour::kHang;
  camera.set_override(hang);

  const std::vector<HangCase> cases = {
      {"set_ptz_ctrl (PUT)",
       [](Ptz::Varnel& v) {
         return v.set_ptz_ctrl({60, 0, 0});
       },
       testsupport::request_failure("set_ptz_ctrl")},
      {"get_ptz_absoluteEx (GET)",
       [](Ptz::Varnel& v) {
         Ptz::PtzAbsoluteEx position{};
         return v.get_ptz_absoluteEx(position);
       },
       testsupport::request_failure("get_ptz_absoluteEx")},
      {"get_info (GET)",
       [](Ptz::Varnel& v) { return v.get_info("/SDK/activateStatus"); },
       testsupport::get_failure("get_info")},
  };
  // Constructed and destroyed while no other thread is inside libcurl.
  std::vector<std::unique_ptr<Ptz::Varnel>> cameras;
  for (size_t i = 0; i < cases.size(); ++i) {
    cameras.push_back(
        std::make_unique<Ptz::Varnel>(kAddress, testsupport::kCredentials));
  }
  std::vector<int> results(cases.size(), -1);
  std::vector<milliseconds> elapsed(cases.size());

  testsupport::OutputCapture output;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&, i] {
      const auto start = steady_clock::now();
      results[i] = cases[i].call(*cameras[i]);
      elapsed[i] =
          std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::string err = output.err();

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(results[i], 1);
    EXPECT_GE(elapsed[i].count(), kAtLeast.count());
    EXPECT_LT(elapsed[i].count(), kWellBefore.count());
    EXPECT_NE(err.find(cases[i].line), std::string::npos) << err;
  }
  std::string expected_err;
  for (const HangCase& c : cases) expected_err += c.line;
  EXPECT_EQ(err.size(), expected_err.size()) << err;  // nothing else printed
  EXPECT_EQ(camera.authenticated_requests().size(), cases.size());
}

}  // namespace

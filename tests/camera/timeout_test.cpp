#include <gtest/gtest.h>

#include <chrono>

#include "camera_fixture.h"
#include "expected_text.h"
#include "output_capture.h"

namespace {

constexpr char kAddress[] = "127.0.0.26";

TEST(CameraThatNeverAnswers, CommandFailsAfterTheFiveSecondLimit) {
  cameratest::CameraFixture f(kAddress);
  testsupport::Reply hang;
  hang.behaviour = testsupport::Behaviour::kHang;
  f.camera.set_override(hang);

  cameratest::OutputCapture output;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(f.varnel.set_ptz_ctrl({60, 0, 0}), 1);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(4500));
  EXPECT_LT(elapsed, std::chrono::milliseconds(7500));
  EXPECT_EQ(output.err(), cameratest::request_failure("set_ptz_ctrl"));
  EXPECT_EQ(f.camera.authenticated_requests().size(), 1u);
}

}  // namespace

#ifndef TESTS_CAMERA_OUTPUT_CAPTURE_H_
#define TESTS_CAMERA_OUTPUT_CAPTURE_H_

#include <gtest/gtest.h>

#include <string>

namespace cameratest {

// Captures stderr (and stdout) from construction until take(); releases the
// capture even when an assertion leaves the test early, so the next test can
// capture again.
class OutputCapture {
 public:
  OutputCapture() {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
  }
  ~OutputCapture() {
    if (!taken_) take();
  }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Ends the capture; afterwards stderr() and stdout() hold the text.
  void take() {
    if (taken_) return;
    taken_ = true;
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
  }
  const std::string& err() {
    take();
    return err_;
  }
  const std::string& out() {
    take();
    return out_;
  }

 private:
  bool taken_ = false;
  std::string out_;
  std::string err_;
};

}  // namespace cameratest

#endif  // TESTS_CAMERA_OUTPUT_CAPTURE_H_

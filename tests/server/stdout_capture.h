#ifndef TESTS_SERVER_STDOUT_CAPTURE_H_
#define TESTS_SERVER_STDOUT_CAPTURE_H_

#include <string>

// Sends this process's stdout into a temporary file for its lifetime, so
// that printf output of the code under test can be compared byte for byte.
// gtest's own failure reports land there too; they are shown on stderr when
// the capture ends in a failed test.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything written to stdout since construction.
  std::string text() const;

 private:
  int saved_fd_;
  int file_fd_;
};

#endif  // TESTS_SERVER_STDOUT_CAPTURE_H_

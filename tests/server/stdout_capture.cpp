/*
 * Points descriptor 1 at an unlinked temporary file for the object's lifetime, and puts the saved
 * descriptor back on destruction. Each step flushes stdio first, so buffered printf output lands
 * on the side it was written for.
 */
#include "stdout_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

StdoutCapture::StdoutCapture() {
  std::fflush(stdout);
  char name[] = "/tmp/stdout_capture_XXXXXX";
  file_fd_ = mkstemp(name);
  if (file_fd_ < 0) throw std::runtime_error("mkstemp");
  // Unlinked at once, the file lives only as long as its descriptors do.
  unlink(name);
  saved_fd_ = dup(STDOUT_FILENO);
  dup2(file_fd_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
  std::fflush(stdout);
  dup2(saved_fd_, STDOUT_FILENO);
  // gtest reports failures on stdout too: show what the capture swallowed.
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "--- captured stdout ---\n%s--- end ---\n",
                 text().c_str());
  }
  close(saved_fd_);
  close(file_fd_);
}

std::string StdoutCapture::text() const {
  std::fflush(stdout);
  std::string text;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // pread leaves alone the offset that fd 1 shares with file_fd_, so later writes still append
    // at the end.
    const ssize_t n = pread(file_fd_, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return text;
}

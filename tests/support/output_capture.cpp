/*
 * Redirects stdout and stderr into unlinked temporary files with dup2, reads them back with pread,
 * and restores both streams on destruction, printing the captured text if the test failed.
 */
#include "output_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace testsupport {

OutputCapture::Redirect::Redirect(int stream_fd) : stream_fd_(stream_fd) {
  // Flushes stdio buffers so that text written before the redirect still goes to the real stream.
  std::fflush(nullptr);
  char name[] = "/tmp/output_capture_XXXXXX";
  file_fd_ = mkstemp(name);
  if (file_fd_ < 0) throw std::runtime_error("mkstemp");
  // Once unlinked, the file is reachable only through file_fd_ and vanishes when that is closed.
  unlink(name);
  saved_fd_ = dup(stream_fd_);
  dup2(file_fd_, stream_fd_);
}

OutputCapture::Redirect::~Redirect() {
  std::fflush(nullptr);
  dup2(saved_fd_, stream_fd_);
  close(saved_fd_);
  close(file_fd_);
}

std::string OutputCapture::Redirect::text() const {
  std::fflush(nullptr);
  std::string text;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // pread from an explicit offset leaves the shared file offset, which the redirected stream
    // writes at, untouched.
    const ssize_t n = pread(file_fd_, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return text;
}

OutputCapture::OutputCapture() {
  out_.emplace(STDOUT_FILENO);
  err_.emplace(STDERR_FILENO);
}

OutputCapture::~OutputCapture() {
  // Both texts are read before the resets, since a reset restores the stream and closes its file.
  const std::string out = out_->text();
  const std::string err = err_->text();
  err_.reset();
  out_.reset();
  // gtest reports failures on stdout too: show what the capture swallowed.
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr,
                 "--- captured stdout ---\n%s--- captured stderr ---\n%s"
                 "--- end ---\n",
                 out.c_str(), err.c_str());
  }
}

std::string OutputCapture::out() const { return out_->text(); }

std::string OutputCapture::err() const { return err_->text(); }

}  // namespace testsupport

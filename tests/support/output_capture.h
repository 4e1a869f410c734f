#ifndef TESTS_SUPPORT_OUTPUT_CAPTURE_H_
#define TESTS_SUPPORT_OUTPUT_CAPTURE_H_

#include <optional>
#include <string>

namespace testsupport {

// Sends this process's stdout and stderr into temporary files for its
// lifetime, so that what the code under test prints (from any thread) can
// be compared byte for byte. gtest's own failure reports land there too;
// they are shown on stderr when the capture ends in a failed test.
class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Everything written to stdout, or stderr, since construction.
  std::string out() const;
  std::string err() const;

 private:
  // One stream sent into an unlinked temporary file.
  class Redirect {
   public:
    explicit Redirect(int stream_fd);
    ~Redirect();
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;
    std::string text() const;

   private:
    int stream_fd_;
    int saved_fd_;
    int file_fd_;
  };

  std::optional<Redirect> out_;
  std::optional<Redirect> err_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_OUTPUT_CAPTURE_H_

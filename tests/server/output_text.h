#ifndef TESTS_SERVER_OUTPUT_TEXT_H_
#define TESTS_SERVER_OUTPUT_TEXT_H_

#include <unistd.h>

#include <string>

namespace testsupport {

// The whole of a file descriptor's file, from its start.
inline std::string FileText(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = pread(fd, buffer, sizeof buffer,
                    static_cast<off_t>(text.size()))) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Where a long text parts from the one expected, for a failure message.
inline std::string Mismatch(const std::string& text,
                            const std::string& expected) {
  size_t same = 0;
  while (same < text.size() && same < expected.size() &&
         text[same] == expected[same]) {
    ++same;
  }
  return std::to_string(text.size()) + " bytes, not " +
         std::to_string(expected.size()) + "; from byte " +
         std::to_string(same) + ": " + text.substr(same, 100);
}

}  // namespace testsupport

#endif  // TESTS_SERVER_OUTPUT_TEXT_H_

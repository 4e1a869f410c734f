#ifndef TESTS_SERVER_REFUSED_LINE_H_
#define TESTS_SERVER_REFUSED_LINE_H_

#include <string>

#include "http_client.h"

namespace testsupport {

// The error line (and its colour reset) that libvarnel prints for a move
// whose answer has a status other than "OK", the answer as printed.
inline std::string RefusedLine(const std::string& printed) {
  return "\033[31m[Error] [set_ptz_ctrl] Fail to get node name in xml, "
         "response data: " +
         printed + ".\n\033[0m\n";
}

// The largest answer the camera library takes, all control bytes, and how
// it is printed: each byte as four characters, so the line is over 4 MiB.
struct LargestAnswer {
  std::string body;
  std::string printed;
  LargestAnswer() {
    const size_t bytes = Utils::HttpClient::kMaxAnswerBytes - 7;
    body = "<a>" + std::string(bytes, '\x01') + "</a>";
    printed.reserve(4 * bytes + 7);
    printed = "<a>";
    for (size_t i = 0; i < bytes; ++i) printed += "\\x01";
    printed += "</a>";
  }
};

}  // namespace testsupport

#endif  // TESTS_SERVER_REFUSED_LINE_H_

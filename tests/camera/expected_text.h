#ifndef TESTS_CAMERA_EXPECTED_TEXT_H_
#define TESTS_CAMERA_EXPECTED_TEXT_H_

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using Children = std::vector<std::pair<std::string, std::string>>;

// A request body as the camera must receive it, children in the order given.
inline std::string body_of(const std::string& root, const Children& children) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root +
      " xmlns=\"http://www.isapi.org/ver20/XMLSchema\" version=\"2.0\"";
  if (children.empty()) return text + " />\n";
  text += ">\n";
  for (const auto& [name, value] : children) {
    text += "\t<" + name + ">" + value + "</" + name + ">\n";
  }
  return text + "</" + root + ">\n";
}

inline std::string request_failure(const std::string& op) {
  return "\033[31m[Error] [" + op +
         "] Fail to complete http request.\n\033[0m\n";
}
inline std::string get_failure(const std::string& op) {
  return "\033[31m[Error] [" + op + "] Fail to complete http get.\n\033[0m\n";
}
// The lines of a failed parse and of a failed status check, with the answer
// as the line shows it (see printed()).
inline std::string parse_failure(const std::string& op,
                                 const std::string& answer) {
  return "\033[31m[Error] [" + op +
         "] Fail to parse reponse data, response data: " + answer +
         ".\n\033[0m\n";
}
inline std::string status_failure(const std::string& op,
                                  const std::string& answer) {
  return "\033[31m[Error] [" + op +
         "] Fail to get node name in xml, response data: " + answer +
         ".\n\033[0m\n";
}

// `answer` as an error line shows it, for answers whose only controls are
// line breaks: LF and CR as \x0a and \x0d, so the line stays one line.
inline std::string printed(const std::string& answer) {
  std::string out;
  for (char c : answer) {
    if (c == '\n') {
      out += "\\x0a";
    } else if (c == '\r') {
      out += "\\x0d";
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string status_body(const std::string& status_string) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ResponseStatus "
         "version=\"2.0\" "
         "xmlns=\"http://www.isapi.org/ver20/XMLSchema\">\n<requestURL>/"
         "</requestURL>\n<statusCode>1</statusCode>\n<statusString>" +
         status_string + "</statusString>\n</ResponseStatus>\n";
}

}  // namespace testsupport

#endif  // TESTS_CAMERA_EXPECTED_TEXT_H_

#include "request_sequence.h"

#include <cstdio>

namespace Ptz {
namespace detail {

namespace {

constexpr char kParseFailed[] = "Fail to parse reponse data";
constexpr char kStatusFailed[] = "Fail to get node name in xml";

bool is_c0_control(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7f;
}

void append_escaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

// The answer comes from the camera: control characters would reach the
// terminal (titles, clearing, cursor moves), a line break or carriage return
// would let it write lines that pass for the server's own, and a zero byte
// would cut the line short, so they are shown as \xNN; one error is one
// line. C1 controls arrive UTF-8 encoded (0xc2 0x80-0x9f) and are escaped
// likewise. Everything else stays as sent.
std::string printable(const std::string& answer) {
  std::string out;
  out.reserve(answer.size());
  for (size_t i = 0; i < answer.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(answer[i]);
    const unsigned char next =
        i + 1 < answer.size() ? static_cast<unsigned char>(answer[i + 1]) : 0;
    if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      append_escaped(out, c);
      append_escaped(out, next);
      ++i;
    } else if (is_c0_control(c)) {
      append_escaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The answer is printed whole, escaped as above.
void print_answer_error(const char* operation, const char* message,
                        const std::string& answer) {
  fprintf(stderr, "\033[31m[Error] [%s] %s, response data: %s.\n\033[0m\n",
          operation, message, printable(answer).c_str());
}

}  // namespace

void print_error(const char* operation, const char* message) {
  fprintf(stderr, "\033[31m[Error] [%s] %s\n\033[0m\n", operation, message);
}

std::string camera_url(const std::string& ip, const std::string& path) {
  return "http://" + ip + ":80" + path;
}

int send_command(Utils::HttpClient& http, Utils::XmlParser& xml,
                 const std::string& url, const std::string& credentials,
                 const std::string& body, const char* operation) {
  std::string answer;
  if (!http.put(url, credentials, body, answer)) {
    print_error(operation, kRequestFailed);
    return 1;
  }
  if (!xml.parse(answer)) {
    print_answer_error(operation, kParseFailed, answer);
    return 2;
  }
  if (xml.get_text("ResponseStatus", "statusString") != "OK") {
    print_answer_error(operation, kStatusFailed, answer);
    return 10;
  }
  return 0;
}

int read_document(Utils::HttpClient& http, Utils::XmlParser& xml,
                  const std::string& url, const std::string& credentials,
                  const char* operation, const char* get_failed) {
  std::string answer;
  if (!http.get(url, credentials, answer)) {
    print_error(operation, get_failed);
    return 1;
  }
  if (!xml.parse(answer)) {
    print_answer_error(operation, kParseFailed, answer);
    return 2;
  }
  return 0;
}

}  // namespace detail
}  // namespace Ptz

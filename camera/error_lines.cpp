#include "error_lines.h"

#include <cstdio>

namespace Ptz {
namespace detail {

namespace {

bool is_c0_control(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f;
}

void append_escaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

// The answer comes from the camera: control characters would reach the
// terminal (titles, clearing, cursor moves) and a zero byte would cut the
// line short, so they are shown as \xNN. C1 controls arrive UTF-8 encoded
// (0xc2 0x80-0x9f) and are escaped likewise. Everything else stays as sent.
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

}  // namespace

void print_request_failure(const char* operation) {
  fprintf(stderr,
          "\033[31m[Error] [%s] Fail to complete http request.\n\033[0m\n",
          operation);
}

void print_get_failure(const char* operation) {
  fprintf(stderr, "\033[31m[Error] [%s] Fail to complete http get.\n\033[0m\n",
          operation);
}

void print_parse_failure(const char* operation, const std::string& answer) {
  fprintf(stderr,
          "\033[31m[Error] [%s] Fail to parse reponse data, response data: "
          "%s.\n\033[0m\n",
          operation, printable(answer).c_str());
}

void print_status_failure(const char* operation, const std::string& answer) {
  fprintf(stderr,
          "\033[31m[Error] [%s] Fail to get node name in xml, response data: "
          "%s.\n\033[0m\n",
          operation, printable(answer).c_str());
}

void print_aux_type_error(const char* operation) {
  fprintf(stderr,
          "\033[31m[Error] [%s] Please input the correct aux type.\n\033[0m\n",
          operation);
}

void print_status_argument_error(const char* operation) {
  fprintf(
      stderr,
      "\033[31m[Error] [%s] Please input the correct ptz status.\n\033[0m\n",
      operation);
}

}  // namespace detail
}  // namespace Ptz

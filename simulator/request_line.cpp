/*
 * Builds the log line for a recorded request by copying the method and target as they are and
 * escaping the body one byte at a time.
 */
#include "request_line.h"

namespace simulator {

std::string request_line(const RecordedRequest& request) {
  std::string line = request.method + " " + request.target +
                     " auth=" + (request.authenticated ? "yes" : "no") +
                     " body=";
  static const char kHex[] = "0123456789abcdef";
  for (char c : request.body) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      case '\t':
        line += "\\t";
        break;
      case '\\':
        line += "\\\\";
        break;
      default:
        // Bytes of 0x80 and above are copied raw; only bytes below 0x20 and DEL become \xHH, e.g.
        // byte 0x1b gives \x1b.
        if (byte < 0x20 || byte == 0x7f) {
          line += "\\x";
          line += kHex[byte >> 4];
          line += kHex[byte & 0x0f];
        } else {
          line += c;
        }
    }
  }
  return line;
}

}  // namespace simulator

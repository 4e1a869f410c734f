#ifndef SIMULATOR_HTTP_REQUEST_HEAD_H_
#define SIMULATOR_HTTP_REQUEST_HEAD_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace simulator {

// Request line and header fields of one HTTP/1.x request.
struct HttpRequestHead {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in order

  // First header of that name (case-insensitive), or nullptr.
  const std::string* find(std::string_view name) const;
  // Content-Length, 0 when absent; nullopt when malformed.
  std::optional<std::size_t> content_length() const;
  bool expects_continue() const;
  bool chunked() const;
  // Whether the connection stays open after the answer.
  bool keep_alive() const;
};

// Parses the head up to (not including) the blank line that ends it, lines
// ending in CRLF. nullopt when it is not a request.
std::optional<HttpRequestHead> parse_request_head(std::string_view head);

bool equals_ignore_case(std::string_view a, std::string_view b);

}  // namespace simulator

#endif  // SIMULATOR_HTTP_REQUEST_HEAD_H_

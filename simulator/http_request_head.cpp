/*
 * Splits an HTTP/1.x request head into a request line and ordered header fields, then answers
 * questions about the request from those fields. parse_request_head builds the HttpRequestHead.
 * Each query goes through find, which returns the first header whose name matches regardless of
 * case. Token queries also use has_token, which scans a comma-separated value. The queries keep no
 * state, so they can be called in any order once a head is parsed.
 */
#include "http_request_head.h"

#include <cctype>
#include <cstdlib>

namespace simulator {
namespace {

// Only spaces and tabs are stripped; a CR or other whitespace at either end stays in the value.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Whether a comma-separated header value holds the token.
bool has_token(const std::string* value, std::string_view token) {
  if (value == nullptr) return false;
  std::string_view rest(*value);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    // With no comma, substr(0, npos) takes the whole rest, so the last item is still tested before
    // the loop breaks; e.g. "keep-alive, Close" matches "close" on its second item.
    if (equals_ignore_case(trim(rest.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

const std::string* HttpRequestHead::find(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_case(key, name)) return &value;
  }
  return nullptr;
}

std::optional<std::size_t> HttpRequestHead::content_length() const {
  const std::string* value = find("Content-Length");
  if (value == nullptr) return 0;
  // Eighteen digits at most keeps strtoull from overflowing, since 18 nines is far below 2^64; a
  // sign, space or empty value is refused here or by the digit loop.
  if (value->empty() || value->size() > 18) return std::nullopt;
  for (char c : *value) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return static_cast<std::size_t>(std::strtoull(value->c_str(), nullptr, 10));
}

bool HttpRequestHead::expects_continue() const {
  const std::string* value = find("Expect");
  return value != nullptr && equals_ignore_case(trim(*value), "100-continue");
}

bool HttpRequestHead::chunked() const {
  return has_token(find("Transfer-Encoding"), "chunked");
}

bool HttpRequestHead::keep_alive() const {
  const std::string* connection = find("Connection");
  // An HTTP/1.0 connection stays open only when keep-alive is listed; any other version stays open
  // unless close is listed.
  if (version == "HTTP/1.0") return has_token(connection, "keep-alive");
  return !has_token(connection, "close");
}

std::optional<HttpRequestHead> parse_request_head(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 1);
  }
  if (lines.empty()) return std::nullopt;

  HttpRequestHead parsed;
  std::string_view request_line = lines[0];
  size_t first_space = request_line.find(' ');
  // The target runs from the first space to the last, so it may itself contain spaces; a line with
  // a single space has first == last and is refused.
  size_t last_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == last_space)
    return std::nullopt;
  parsed.method = std::string(request_line.substr(0, first_space));
  parsed.target = std::string(
      request_line.substr(first_space + 1, last_space - first_space - 1));
  parsed.version = std::string(request_line.substr(last_space + 1));
  if (parsed.method.empty() || parsed.target.empty() ||
      parsed.version.rfind("HTTP/1.", 0) != 0)
    return std::nullopt;

  for (size_t i = 1; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    // A line without a colon, or starting with one, fails the whole head; an empty line fails the
    // same way, so the caller must leave out the blank line that ends the head.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    parsed.headers.emplace_back(std::string(lines[i].substr(0, colon)),
                                std::string(trim(lines[i].substr(colon + 1))));
  }
  return parsed;
}

}  // namespace simulator

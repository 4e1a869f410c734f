/*
 * Server-side checking of HTTP digest credentials against one fixed realm, nonce, user and
 * password. parse_digest_params splits the header value into lower-cased names and unquoted
 * values. verify then requires qop auth, MD5 or no algorithm, and matching username, realm, nonce
 * and uri. Finally it recomputes the response with the client's nc and cnonce through
 * digest_response, which hashes with md5_hex.
 */
#include "digest_auth.h"

#include <cctype>
#include <initializer_list>
#include <utility>

#include "md5_hex.h"

namespace simulator {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(c));
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Puts ':' between parts but none at the ends, so {"a", "b", "c"} gives "a:b:c".
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) out += ':';
    out.append(part);
    first = false;
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> parse_digest_params(std::string_view value) {
  std::map<std::string, std::string> params;
  size_t i = 0;
  while (i < value.size() && is_space(value[i])) ++i;
  size_t scheme_end = i;
  while (scheme_end < value.size() && !is_space(value[scheme_end]))
    ++scheme_end;
  // The scheme word is matched case-insensitively. "Basic x", a blank value or an empty value all
  // return an empty map.
  if (lower(value.substr(i, scheme_end - i)) != "digest") return params;
  i = scheme_end;
  while (i < value.size()) {
    while (i < value.size() && (is_space(value[i]) || value[i] == ',')) ++i;
    size_t name_start = i;
    while (i < value.size() && value[i] != '=' && value[i] != ',' &&
           !is_space(value[i]))
      ++i;
    std::string name = lower(value.substr(name_start, i - name_start));
    while (i < value.size() && is_space(value[i])) ++i;
    // A name with no '=' after it is kept with an empty value, and parsing goes on at the next
    // separator.
    if (i >= value.size() || value[i] != '=') {
      if (!name.empty()) params[name] = "";
      continue;
    }
    ++i;
    while (i < value.size() && is_space(value[i])) ++i;
    std::string text;
    if (i < value.size() && value[i] == '"') {
      ++i;
      while (i < value.size() && value[i] != '"') {
        // A backslash takes the next character literally, so realm="a\"b" gives a"b. A backslash
        // that is the last character is kept as is.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        text.push_back(value[i++]);
      }
      // A value whose quote never closes runs to the end of the header.
      if (i < value.size()) ++i;  // closing quote
    } else {
      size_t start = i;
      while (i < value.size() && value[i] != ',' && !is_space(value[i])) ++i;
      text = std::string(value.substr(start, i - start));
    }
    // A repeated name keeps its last value.
    if (!name.empty()) params[name] = std::move(text);
  }
  return params;
}

std::string digest_response(std::string_view user, std::string_view realm,
                            std::string_view password, std::string_view method,
                            std::string_view uri, std::string_view nonce,
                            std::string_view nc, std::string_view cnonce,
                            std::string_view qop) {
  const std::string ha1 = md5_hex(joined({user, realm, password}));
  const std::string ha2 = md5_hex(joined({method, uri}));
  return md5_hex(joined({ha1, nonce, nc, cnonce, qop, ha2}));
}

DigestAuth::DigestAuth(std::string realm, std::string nonce, std::string user,
                       std::string password)
    : realm_(std::move(realm)),
      nonce_(std::move(nonce)),
      user_(std::move(user)),
      password_(std::move(password)) {}

std::string DigestAuth::challenge() const {
  return "Digest realm=\"" + realm_ + "\", qop=\"auth\", nonce=\"" + nonce_ +
         "\", algorithm=MD5";
}

bool DigestAuth::verify(std::string_view authorization, std::string_view method,
                        std::string_view target) const {
  auto params = parse_digest_params(authorization);
  // operator[] inserts an empty value for an absent name, so a missing parameter compares as the
  // empty string.
  auto get = [&params](const char* name) -> const std::string& {
    return params[name];
  };
  if (params.empty()) return false;
  // A missing algorithm is accepted. One that is present must spell MD5, in any case.
  if (params.count("algorithm") && lower(get("algorithm")) != "md5")
    return false;
  if (get("qop") != "auth" || get("nc").empty() || get("cnonce").empty())
    return false;
  if (get("username") != user_ || get("realm") != realm_ ||
      get("nonce") != nonce_ || get("uri") != target)
    return false;
  const std::string expected =
      digest_response(user_, realm_, password_, method, target, nonce_,
                      get("nc"), get("cnonce"), get("qop"));
  // Only the client's response is lower-cased before the comparison.
  return lower(get("response")) == expected;
}

}  // namespace simulator

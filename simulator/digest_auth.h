#ifndef SIMULATOR_DIGEST_AUTH_H_
#define SIMULATOR_DIGEST_AUTH_H_

#include <map>
#include <string>
#include <string_view>

namespace simulator {

// Server side of HTTP digest authentication, MD5 with qop="auth" only.
class DigestAuth {
 public:
  DigestAuth(std::string realm, std::string nonce, std::string user,
             std::string password);

  // Value of the WWW-Authenticate header of a 401 answer.
  std::string challenge() const;
  // True when the Authorization header value carries a digest response
  // computed with the configured user and password for this method and
  // request target, against our nonce.
  bool verify(std::string_view authorization, std::string_view method,
              std::string_view target) const;

  const std::string& realm() const { return realm_; }
  const std::string& nonce() const { return nonce_; }

 private:
  std::string realm_;
  std::string nonce_;
  std::string user_;
  std::string password_;
};

// Parameters of a "Digest k=v, k="v", ..." header value, names lower-cased,
// quoted values unescaped. Empty when the scheme is not Digest.
std::map<std::string, std::string> parse_digest_params(std::string_view value);

// response = MD5(MD5(user:realm:password):nonce:nc:cnonce:qop:MD5(method:uri))
std::string digest_response(std::string_view user, std::string_view realm,
                            std::string_view password, std::string_view method,
                            std::string_view uri, std::string_view nonce,
                            std::string_view nc, std::string_view cnonce,
                            std::string_view qop);

}  // namespace simulator

#endif  // SIMULATOR_DIGEST_AUTH_H_

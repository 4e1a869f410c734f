#ifndef CAMERA_HTTP_CLIENT_H_
#define CAMERA_HTTP_CLIENT_H_

#include <cstddef>
#include <string>

#include "varnel_export.h"

namespace Utils {

// libcurl write callback for library users who drive libcurl themselves:
// appends the data to the std::string that userdata points at.
VARNEL_EXPORT size_t WriteCallback(void* contents, size_t size, size_t nmemb,
                                   void* userdata);

// One blocking HTTP exchange per call, with digest authentication and
// 5-second limits. The lifetime of an object brackets libcurl's global state.
class VARNEL_EXPORT HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Each returns true exactly when the exchange completed; the HTTP status
  // is never examined. The answer body is appended to `response`.
  bool get(const std::string& url, const std::string& userpwd,
           std::string& response);
  bool put(const std::string& url, const std::string& userpwd,
           const std::string& body, std::string& response);
  bool post(const std::string& url, const std::string& userpwd,
            const std::string& body, std::string& response);
};

}  // namespace Utils

#endif  // CAMERA_HTTP_CLIENT_H_

#ifndef CAMERA_HTTP_CLIENT_H_
#define CAMERA_HTTP_CLIENT_H_

#include <cstddef>
#include <string>

#include "varnel_export.h"

namespace Utils {

// libcurl write callback for library users who drive libcurl themselves:
// appends the data to the std::string that userdata points at. When the
// string cannot take the data it refuses it, so the transfer fails instead
// of an exception unwinding through libcurl.
VARNEL_EXPORT size_t WriteCallback(char* contents, size_t size, size_t nmemb,
                                   void* userdata);

// One blocking HTTP exchange per call, with digest authentication and
// 5-second limits. An answer body beyond kMaxAnswerBytes fails the exchange.
// The lifetime of an object brackets libcurl's global state.
class VARNEL_EXPORT HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Camera answers are a few KB; this keeps a runaway one from taking the
  // process's memory.
  static constexpr size_t kMaxAnswerBytes = 1024 * 1024;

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

/*
 * Runs blocking HTTP exchanges through libcurl, one fresh easy handle per call, freed by its
 * deleter on every return path. get builds its own handle, while put and post share
 * send_with_body; all use digest authentication, at most one redirect and 5-second limits. Answer
 * bytes pass through onWriteData into an AnswerSink, which caps them at kMaxAnswerBytes and
 * appends them to the caller's string. A refused block makes the perform fail, so the method
 * returns false. The constructor and destructor bracket libcurl's global initialisation and
 * clean-up.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <limits>
#include <memory>

namespace Utils {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

constexpr char kXmlContentType[] =
    "Content-Type: application/xml; charset=\"UTF-8\"";

// PUT and POST differ only in how the method is chosen (row 3 of the option
// order); everything around it is the same.
enum class BodyMethod { kPut, kPost };

// No byte count libcurl offers equals this, so it ends with a write error.
constexpr size_t kRefuse = std::numeric_limits<size_t>::max();

// Where one exchange's answer body goes, and how much of it has arrived.
struct AnswerSink {
  // Not owned: this is the caller's string, which may already hold text. Only bytes of this
  // exchange count in received, so earlier text never counts toward the cap.
  std::string* response;
  size_t received = 0;
};

}  // namespace

// Not exported: libcurl reaches it only through the handles set up here.
// Nothing may unwind through libcurl, so a failed append refuses the data.
static size_t onWriteData(char* data, size_t size, size_t nmemb, void* userp) {
  if (userp == nullptr || data == nullptr) return kRefuse;
  AnswerSink& sink = *static_cast<AnswerSink*>(userp);
  const size_t bytes = size * nmemb;
  // Compared as a remainder so that received + bytes cannot overflow; received never exceeds the
  // cap, so the subtraction never wraps. With 1,048,000 bytes already received, a 1,000-byte block
  // is refused, as only 576 remain.
  if (bytes > HttpClient::kMaxAnswerBytes - sink.received) return kRefuse;
  try {
    sink.response->append(data, bytes);
  } catch (...) {
    return kRefuse;
  }
  // Counted only after the append succeeded, so received matches what the string got.
  sink.received += bytes;
  return bytes;
}

// Unlike onWriteData, there is no cap and no count; userdata must point at a std::string.
size_t WriteCallback(char* contents, size_t size, size_t nmemb,
                     void* userdata) {
  const size_t bytes = size * nmemb;
  try {
    static_cast<std::string*>(userdata)->append(contents, bytes);
  } catch (...) {
    return kRefuse;
  }
  return bytes;
}

namespace {

bool send_with_body(BodyMethod method, const std::string& url,
                    const std::string& userpwd, const std::string& body,
                    std::string& response) {
  EasyHandle handle(curl_easy_init());
  if (!handle) return false;
  CURL* curl = handle.get();
  AnswerSink sink{&response};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERPWD, userpwd.c_str());
  if (method == BodyMethod::kPut) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
  } else {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  }
  // libcurl reads the body through this pointer during the perform, which the reference parameter
  // outlives. With the explicit size below, zero bytes inside the body are sent too instead of
  // ending it.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  // The list must stay alive until the perform returns, since libcurl keeps only the pointer; it
  // is freed when send_with_body returns.
  HeaderList headers(curl_slist_append(nullptr, kXmlContentType));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWriteData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);

  // A refused write ends the transfer with a write error, so the result is false.
  return curl_easy_perform(curl) == CURLE_OK;
}

}  // namespace

HttpClient::HttpClient() { curl_global_init(CURL_GLOBAL_ALL); }

HttpClient::~HttpClient() { curl_global_cleanup(); }

bool HttpClient::get(const std::string& url, const std::string& userpwd,
                     std::string& response) {
  EasyHandle handle(curl_easy_init());
  if (!handle) return false;
  CURL* curl = handle.get();
  AnswerSink sink{&response};

  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERPWD, userpwd.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWriteData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);

  return curl_easy_perform(curl) == CURLE_OK;
}

bool HttpClient::put(const std::string& url, const std::string& userpwd,
                     const std::string& body, std::string& response) {
  return send_with_body(BodyMethod::kPut, url, userpwd, body, response);
}

bool HttpClient::post(const std::string& url, const std::string& userpwd,
                      const std::string& body, std::string& response) {
  return send_with_body(BodyMethod::kPost, url, userpwd, body, response);
}

}  // namespace Utils

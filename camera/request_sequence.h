#ifndef CAMERA_REQUEST_SEQUENCE_H_
#define CAMERA_REQUEST_SEQUENCE_H_

#include <string>

#include "http_client.h"
#include "xml_parser.h"

// The steps every camera operation shares: URL, exchange, parse, for
// commands the status check, and the red error line of each failure (one
// write to stderr). Hidden: no part of the library's interface.
namespace Ptz {
namespace detail {

// The failure lines of an exchange that did not complete.
constexpr char kRequestFailed[] = "Fail to complete http request.";
constexpr char kGetFailed[] = "Fail to complete http get.";

// "http://" + ip + ":80" + path.
std::string camera_url(const std::string& ip, const std::string& path);

// PUT of `body`, parse, then statusString under ResponseStatus must be "OK".
// Returns 0, 1, 2 or 10, after the matching error line.
int send_command(Utils::HttpClient& http, Utils::XmlParser& xml,
                 const std::string& url, const std::string& credentials,
                 const std::string& body, const char* operation);

// GET and parse, no status check. Returns 0, 1 or 2, after the matching
// error line; `get_failed` is the line of a GET that did not complete.
int read_document(Utils::HttpClient& http, Utils::XmlParser& xml,
                  const std::string& url, const std::string& credentials,
                  const char* operation, const char* get_failed);

// "[Error] [operation] message" in red.
void print_error(const char* operation, const char* message);

}  // namespace detail
}  // namespace Ptz

#endif  // CAMERA_REQUEST_SEQUENCE_H_

#ifndef CAMERA_REQUEST_SEQUENCE_H_
#define CAMERA_REQUEST_SEQUENCE_H_

#include <string>

#include "http_client.h"
#include "xml_parser.h"

// The steps every camera operation shares: URL, exchange, parse, and for
// commands the status check. Hidden: no part of the library's interface.
namespace Ptz {
namespace detail {

// "http://" + ip + ":80/ISAPI/PTZCtrl/channels/1" + resource.
std::string channel_url(const std::string& ip, const char* resource);

// PUT of `body`, parse, then statusString under ResponseStatus must be "OK".
// Returns 0, 1, 2 or 10, after the matching error line.
int send_command(Utils::HttpClient& http, Utils::XmlParser& xml,
                 const std::string& url, const std::string& credentials,
                 const std::string& body, const char* operation);

// GET and parse, no status check. Returns 0, 1 or 2, after the matching
// error line.
int read_document(Utils::HttpClient& http, Utils::XmlParser& xml,
                  const std::string& url, const std::string& credentials,
                  const char* operation);

}  // namespace detail
}  // namespace Ptz

#endif  // CAMERA_REQUEST_SEQUENCE_H_

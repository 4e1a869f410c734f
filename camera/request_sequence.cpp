#include "request_sequence.h"

#include "error_lines.h"

namespace Ptz {
namespace detail {

std::string channel_url(const std::string& ip, const char* resource) {
  return "http://" + ip + ":80" + "/ISAPI/PTZCtrl/channels/" + "1" + resource;
}

int send_command(Utils::HttpClient& http, Utils::XmlParser& xml,
                 const std::string& url, const std::string& credentials,
                 const std::string& body, const char* operation) {
  std::string answer;
  if (!http.put(url, credentials, body, answer)) {
    print_request_failure(operation);
    return 1;
  }
  if (!xml.parse(answer)) {
    print_parse_failure(operation, answer);
    return 2;
  }
  if (xml.get_text("ResponseStatus", "statusString") != "OK") {
    print_status_failure(operation, answer);
    return 10;
  }
  return 0;
}

int read_document(Utils::HttpClient& http, Utils::XmlParser& xml,
                  const std::string& url, const std::string& credentials,
                  const char* operation) {
  std::string answer;
  if (!http.get(url, credentials, answer)) {
    print_request_failure(operation);
    return 1;
  }
  if (!xml.parse(answer)) {
    print_parse_failure(operation, answer);
    return 2;
  }
  return 0;
}

}  // namespace detail
}  // namespace Ptz

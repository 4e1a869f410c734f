#include "varnel.h"

#include <map>
#include <utility>

#include "http_client.h"
#include "request_sequence.h"
#include "xml_parser.h"

namespace Ptz {

Varnel::Varnel(std::string ip, std::string credentials)
    : ip_(std::move(ip)),
      credentials_(std::move(credentials)),
      http_client_(std::make_unique<Utils::HttpClient>()),
      xml_parser_(std::make_unique<Utils::XmlParser>()) {}

// Members go in reverse order: parser, then client (libcurl's global
// clean-up), then the two strings.
Varnel::~Varnel() = default;

int Varnel::set_ptz_ctrl(PtzCtrl ctrl) {
  // "<type>" goes out as written: nothing is substituted or encoded.
  const std::string url = detail::channel_url(ip_, "/continuous?type=<type>");
  const std::string body = Utils::XmlParser::build_ptz_xml(
      "PTZData", {{"pan", std::to_string(ctrl.pan)},
                  {"tilt", std::to_string(ctrl.tilt)},
                  {"zoom", std::to_string(ctrl.zoom)}});
  return detail::send_command(*http_client_, *xml_parser_, url, credentials_,
                              body, "set_ptz_ctrl");
}

}  // namespace Ptz

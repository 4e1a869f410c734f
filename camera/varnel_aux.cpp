/*
 * Sends Varnel's auxiliary-device and home-position commands, each as one PUT through
 * send_command, which parses the answer and checks its status.
 */
#include <map>
#include <string>

#include "error_lines.h"
#include "http_client.h"
#include "request_sequence.h"
#include "varnel.h"
#include "xml_parser.h"

namespace Ptz {

namespace {

// One id names both the resource and the body's `id`, so they always agree.
constexpr char kAuxId[] = "1";

}  // namespace

// Both arguments are checked before any request, so a value outside the enums, such as
// static_cast<PtzAux>(3), returns 10 with nothing sent.
int Varnel::set_ptz_aux(PtzAux aux, PtzStatus status) {
  const std::string url =
      detail::channel_url(ip_, (std::string("/auxcontrols/") + kAuxId).c_str());
  std::map<std::string, std::string> children{{"id", kAuxId}};

  switch (aux) {
    case LIGHT:
      children["type"] = "LIGHT";
      break;
    case WIPER:
      children["type"] = "WIPER";
      break;
    case FAN:
      children["type"] = "FAN";
      break;
    default:
      detail::print_aux_type_error("set_ptz_aux");
      return 10;
  }
  switch (status) {
    case ON:
      children["status"] = "on";
      break;
    case OFF:
      children["status"] = "off";
      break;
    default:
      detail::print_status_argument_error("set_ptz_aux");
      return 10;
  }

  // The map writes its children in key order, so the body lists id, status, type, whatever order
  // they were set in.
  const std::string body =
      Utils::XmlParser::build_ptz_xml("PTZAux", std::move(children));
  return detail::send_command(*http_client_, *xml_parser_, url, credentials_,
                              body, "set_ptz_aux");
}

int Varnel::reset_position() {
  const std::string url = detail::channel_url(ip_, "/homeposition/goto");
  // A PUT with an empty body; the status check still applies.
  return detail::send_command(*http_client_, *xml_parser_, url, credentials_,
                              std::string(), "reset_position");
}

}  // namespace Ptz

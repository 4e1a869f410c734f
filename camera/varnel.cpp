#include "varnel.h"

#include <array>
#include <cstdio>
#include <map>
#include <utility>

#include "http_client.h"
#include "position_read.h"
#include "request_sequence.h"
#include "xml_parser.h"

namespace Ptz {

namespace {

// Every PTZ resource sits under the camera's one channel.
constexpr char kChannel[] = "/ISAPI/PTZCtrl/channels/1";
constexpr char kAbsoluteEx[] = "/absoluteEx";
// One id names both the resource and the body's `id`, so they always agree.
constexpr char kAuxId[] = "1";

std::string channel_url(const std::string& ip, const std::string& resource) {
  return detail::camera_url(ip, kChannel + resource);
}

// printf's "%f" of the value widened to double: six decimals, no exponent.
std::string float_text(float value) {
  // The largest float has 39 integer digits; 64 leaves room for sign and
  // decimals.
  std::array<char, 64> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%f", static_cast<double>(value));
  return buffer.data();
}

}  // namespace

Varnel::Varnel(std::string ip, std::string credentials)
    : ip_(std::move(ip)),
      credentials_(std::move(credentials)),
      http_client_(std::make_unique<Utils::HttpClient>()),
      xml_parser_(std::make_unique<Utils::XmlParser>()) {}

// Members go in reverse order: parser, then client (libcurl's global
// clean-up), then the two strings.
Varnel::~Varnel() = default;

int Varnel::get_info(std::string path) {
  const int read = detail::read_document(
      *http_client_, *xml_parser_, detail::camera_url(ip_, path), credentials_,
      "get_info", detail::kGetFailed);
  if (read != 0) return read;
  // Nothing uses the activation state yet; the result does not depend on it.
  (void)xml_parser_->get_text("ActivateStatus", "Activated");
  return 0;
}

int Varnel::get_ptz_absoluteEx(PtzAbsoluteEx& absolute) {
  const int read = detail::read_document(
      *http_client_, *xml_parser_, channel_url(ip_, kAbsoluteEx), credentials_,
      "get_ptz_absoluteEx", detail::kRequestFailed);
  if (read != 0) return read;
  detail::read_position(*xml_parser_, absolute);
  return 0;
}

int Varnel::reset_position() {
  return detail::send_command(*http_client_, *xml_parser_,
                              channel_url(ip_, "/homeposition/goto"),
                              credentials_, std::string(), "reset_position");
}

int Varnel::set_ptz_absoluteEx(PtzAbsoluteEx absolute) {
  const std::string body = Utils::XmlParser::build_ptz_xml(
      "PtzAbsoluteEx",
      {{"elevation", float_text(absolute.elevation)},
       {"azimuth", float_text(absolute.azimuth)},
       {"absoluteZoom", float_text(absolute.absoluteZoom)},
       {"focus", std::to_string(absolute.focus)},
       {"focalLen", std::to_string(absolute.focalLen)},
       {"horizontalSpeed", float_text(absolute.horizontalSpeed)},
       {"verticalSpeed", float_text(absolute.verticalSpeed)},
       {"zoomType", "absoluteZoom"}});
  return detail::send_command(*http_client_, *xml_parser_,
                              channel_url(ip_, kAbsoluteEx), credentials_, body,
                              "set_ptz_absoluteEx");
}

int Varnel::reset_zoom() {
  PtzAbsoluteEx position{};
  // A failed read stored nothing: writing now would send a made-up position.
  const int read = get_ptz_absoluteEx(position);
  if (read != 0) return read;
  position.absoluteZoom = 1.0f;
  position.focus = 29000;
  return set_ptz_absoluteEx(position);
}

int Varnel::set_ptz_aux(PtzAux aux, PtzStatus status) {
  const std::string url =
      channel_url(ip_, std::string("/auxcontrols/") + kAuxId);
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
      detail::print_error("set_ptz_aux", "Please input the correct aux type.");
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
      detail::print_error("set_ptz_aux",
                          "Please input the correct ptz status.");
      return 10;
  }
  const std::string body =
      Utils::XmlParser::build_ptz_xml("PTZAux", std::move(children));
  return detail::send_command(*http_client_, *xml_parser_, url, credentials_,
                              body, "set_ptz_aux");
}

int Varnel::set_ptz_ctrl(PtzCtrl ctrl) {
  const std::string body = Utils::XmlParser::build_ptz_xml(
      "PTZData", {{"pan", std::to_string(ctrl.pan)},
                  {"tilt", std::to_string(ctrl.tilt)},
                  {"zoom", std::to_string(ctrl.zoom)}});
  // "<type>" goes out as written: nothing is substituted or encoded.
  return detail::send_command(*http_client_, *xml_parser_,
                              channel_url(ip_, "/continuous?type=<type>"),
                              credentials_, body, "set_ptz_ctrl");
}

}  // namespace Ptz

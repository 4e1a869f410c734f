#include <array>
#include <cstdio>
#include <map>
#include <string>

#include "http_client.h"
#include "request_sequence.h"
#include "varnel.h"
#include "xml_parser.h"

namespace Ptz {

namespace {

constexpr char kAbsoluteEx[] = "/absoluteEx";

// printf's "%f" of the value widened to double: six decimals, no exponent.
std::string float_text(float value) {
  // The largest float has 39 integer digits; 64 leaves room for sign and
  // decimals.
  std::array<char, 64> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%f", static_cast<double>(value));
  return buffer.data();
}

}  // namespace

int Varnel::get_ptz_absoluteEx(PtzAbsoluteEx& absolute) {
  const int read = detail::read_document(*http_client_, *xml_parser_,
                                         detail::channel_url(ip_, kAbsoluteEx),
                                         credentials_, "get_ptz_absoluteEx");
  if (read != 0) return read;

  // All texts first, then the conversions: a failing one leaves the fields
  // before it stored and the rest untouched.
  const char* const root = "PTZAbsoluteEx";
  const std::string elevation = xml_parser_->get_text(root, "elevation");
  const std::string azimuth = xml_parser_->get_text(root, "azimuth");
  const std::string absolute_zoom = xml_parser_->get_text(root, "absoluteZoom");
  const std::string focus = xml_parser_->get_text(root, "focus");
  const std::string focal_len = xml_parser_->get_text(root, "focalLen");
  const std::string horizontal_speed =
      xml_parser_->get_text(root, "horizontalSpeed");
  const std::string vertical_speed =
      xml_parser_->get_text(root, "verticalSpeed");

  absolute.elevation = std::stof(elevation);
  absolute.azimuth = std::stof(azimuth);
  absolute.absoluteZoom = std::stof(absolute_zoom);
  absolute.focus = std::stoi(focus);
  absolute.focalLen = std::stoi(focal_len);
  absolute.horizontalSpeed = std::stof(horizontal_speed);
  absolute.verticalSpeed = std::stof(vertical_speed);
  return 0;
}

int Varnel::set_ptz_absoluteEx(PtzAbsoluteEx absolute) {
  std::map<std::string, std::string> children{
      {"elevation", float_text(absolute.elevation)},
      {"azimuth", float_text(absolute.azimuth)},
      {"absoluteZoom", float_text(absolute.absoluteZoom)},
      {"focus", std::to_string(absolute.focus)},
      {"focalLen", std::to_string(absolute.focalLen)},
      {"horizontalSpeed", float_text(absolute.horizontalSpeed)},
      {"verticalSpeed", float_text(absolute.verticalSpeed)},
      {"zoomType", "absoluteZoom"}};
  const std::string body =
      Utils::XmlParser::build_ptz_xml("PtzAbsoluteEx", std::move(children));
  return detail::send_command(*http_client_, *xml_parser_,
                              detail::channel_url(ip_, kAbsoluteEx),
                              credentials_, body, "set_ptz_absoluteEx");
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

}  // namespace Ptz

#include <array>
#include <cstdio>
#include <map>
#include <string>

#include "http_client.h"
#include "position_read.h"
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

  detail::read_position(*xml_parser_, absolute);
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

#include "position_read.h"

#include <string>

namespace Ptz {
namespace detail {

void read_position(Utils::XmlParser& xml, PtzAbsoluteEx& absolute) {
  // All texts first, then the conversions: a failing one leaves the fields
  // before it stored and the rest untouched.
  const char* const root = "PTZAbsoluteEx";
  const std::string elevation = xml.get_text(root, "elevation");
  const std::string azimuth = xml.get_text(root, "azimuth");
  const std::string absolute_zoom = xml.get_text(root, "absoluteZoom");
  const std::string focus = xml.get_text(root, "focus");
  const std::string focal_len = xml.get_text(root, "focalLen");
  const std::string horizontal_speed = xml.get_text(root, "horizontalSpeed");
  const std::string vertical_speed = xml.get_text(root, "verticalSpeed");

  absolute.elevation = std::stof(elevation);
  absolute.azimuth = std::stof(azimuth);
  absolute.absoluteZoom = std::stof(absolute_zoom);
  absolute.focus = std::stoi(focus);
  absolute.focalLen = std::stoi(focal_len);
  absolute.horizontalSpeed = std::stof(horizontal_speed);
  absolute.verticalSpeed = std::stof(vertical_speed);
}

}  // namespace detail
}  // namespace Ptz

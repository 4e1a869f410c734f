#ifndef CAMERA_VARNEL_H_
#define CAMERA_VARNEL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "varnel_export.h"

namespace Utils {
class HttpClient;
class XmlParser;
}  // namespace Utils

namespace Ptz {

// Continuous-move speeds; 0 stops an axis.
struct PtzCtrl {
  int32_t pan;
  int32_t tilt;
  int32_t zoom;
};

// Auxiliary device, sent as "LIGHT", "WIPER", "FAN".
enum PtzAux : int32_t { LIGHT = 0, WIPER = 1, FAN = 2 };

// Requested device state, sent as "on", "off".
enum PtzStatus : int32_t { ON = 0, OFF = 1 };

// The camera's extended absolute position, in its own units.
struct PtzAbsoluteEx {
  float elevation;
  float azimuth;
  float absoluteZoom;
  int32_t focus;
  int32_t focalLen;
  float horizontalSpeed;
  float verticalSpeed;
};

// One network PTZ camera. Operations return 0 on success, 1 when the HTTP
// exchange failed, 2 when the answer is not XML, 10 when the camera did not
// answer "OK" (or an argument is out of range). Calls on one object must not
// overlap: every answer is parsed into one shared document.
class VARNEL_EXPORT Varnel {
 public:
  Varnel(std::string ip, std::string credentials);
  ~Varnel();
  Varnel(const Varnel&) = delete;
  Varnel& operator=(const Varnel&) = delete;

  int get_info(std::string path);
  // Throws std::invalid_argument / std::out_of_range when an element is
  // missing or not a number.
  int get_ptz_absoluteEx(PtzAbsoluteEx& absolute);
  int reset_position();
  int set_ptz_absoluteEx(PtzAbsoluteEx absolute);
  int reset_zoom();
  int set_ptz_aux(PtzAux aux, PtzStatus status);
  int set_ptz_ctrl(PtzCtrl ctrl);

 private:
  std::string ip_;
  std::string credentials_;
  // Declared in this order so that the parser goes first, then the client.
  std::unique_ptr<Utils::HttpClient> http_client_;
  std::unique_ptr<Utils::XmlParser> xml_parser_;
};

}  // namespace Ptz

#endif  // CAMERA_VARNEL_H_

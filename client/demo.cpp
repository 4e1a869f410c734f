#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "client.h"

namespace {

constexpr char kHost[] = "127.0.0.1";
constexpr uint16_t kPort = 48057;

// Truncates toward zero into 32 bits. Values beyond the range saturate (so
// the infinities too) and NaN counts as 0, keeping every input defined.
int32_t TruncateToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0) return INT32_MAX;
  if (value <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

MORVATH::PTZ::Direction DirectionFrom(const char* text) {
  const int32_t n = TruncateToInt32(std::strtod(text, nullptr));
  if (n < 0) return MORVATH::PTZ::NEGATIVE;
  if (n == 0) return MORVATH::PTZ::STOP;
  return MORVATH::PTZ::POSITIVE;
}

// Only the low 32 bits of the number count, read as two's complement.
int32_t LowBits(long value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  if (bits <= INT32_MAX) return static_cast<int32_t>(bits);
  return static_cast<int32_t>(bits - 2147483648u) + INT32_MIN;
}

bool LightFrom(const char* text) {
  return LowBits(std::strtol(text, nullptr, 10)) > 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  MORVATH::PTZ::PtzControlClient control;
  control.init(kHost, kPort);

  int option;
  while ((option = getopt(argc, argv, "p:t:z:l:r")) != -1) {
    switch (option) {
      case 'p':
        control.control_pan(DirectionFrom(optarg));
        break;
      case 't':
        control.control_tilt(DirectionFrom(optarg));
        break;
      case 'z':
        control.control_zoom(DirectionFrom(optarg));
        break;
      case 'l':
        control.control_light(LightFrom(optarg));
        break;
      case 'r':
        control.reset();
        break;
      default:
        std::fprintf(stderr,
                     "Usage: %s -p <pan> -t <tilt> -z <zoom> -l <light>\n",
                     argv[0]);
        return 1;
    }
  }
  return 0;
}

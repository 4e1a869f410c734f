// Pans the camera at argv[1] once and stops it again; exits 0 when the
// camera accepted both commands. Includes every installed header, so each
// must find what it includes itself.
#include <varnel/http_client.h>
#include <varnel/varnel.h>
#include <varnel/xml_parser.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <camera_ip> <user:password>\n", argv[0]);
    return 2;
  }
  Ptz::Varnel camera(argv[1], argv[2]);
  const int moved = camera.set_ptz_ctrl({60, 0, 0});
  const int stopped = camera.set_ptz_ctrl({0, 0, 0});
  std::printf("pan %d, stop %d\n", moved, stopped);
  return moved == 0 && stopped == 0 ? 0 : 1;
}

// The bare service linked with libcurl and past curl_global_init: the floor
// of any server that talks to the camera through libcurl. Usage:
// oskven_bare_service_curl <port>
#include <curl/curl.h>

#include <cstdio>

#include "bare_service.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s <port>\n", argv[0]);
    return 1;
  }
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    std::fprintf(stderr, "curl_global_init failed\n");
    return 1;
  }
  const int result = bench::ServeBare(argv[1]);
  curl_global_cleanup();
  return result;
}

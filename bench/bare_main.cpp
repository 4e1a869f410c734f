// The bare service alone: the floor of any gRPC server built from the
// generated code. Usage: oskven_bare_service <port>
#include <cstdio>

#include "bare_service.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s <port>\n", argv[0]);
    return 1;
  }
  return bench::ServeBare(argv[1]);
}

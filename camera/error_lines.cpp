#include "error_lines.h"

#include <cstdio>

namespace Ptz {
namespace detail {

void print_request_failure(const char* operation) {
  fprintf(stderr,
          "\033[31m[Error] [%s] Fail to complete http request.\n\033[0m\n",
          operation);
}

void print_get_failure(const char* operation) {
  fprintf(stderr, "\033[31m[Error] [%s] Fail to complete http get.\n\033[0m\n",
          operation);
}

void print_parse_failure(const char* operation, const std::string& answer) {
  fprintf(stderr,
          "\033[31m[Error] [%s] Fail to parse reponse data, response data: "
          "%s.\n\033[0m\n",
          operation, answer.c_str());
}

void print_status_failure(const char* operation, const std::string& answer) {
  fprintf(stderr,
          "\033[31m[Error] [%s] Fail to get node name in xml, response data: "
          "%s.\n\033[0m\n",
          operation, answer.c_str());
}

void print_aux_type_error(const char* operation) {
  fprintf(stderr,
          "\033[31m[Error] [%s] Please input the correct aux type.\n\033[0m\n",
          operation);
}

void print_status_argument_error(const char* operation) {
  fprintf(
      stderr,
      "\033[31m[Error] [%s] Please input the correct ptz status.\n\033[0m\n",
      operation);
}

}  // namespace detail
}  // namespace Ptz

#ifndef CAMERA_ERROR_LINES_H_
#define CAMERA_ERROR_LINES_H_

#include <string>

// The red error lines of the camera operations, each one write to stderr.
// Hidden: they are no part of the library's interface.
namespace Ptz {
namespace detail {

void print_request_failure(const char* operation);
void print_get_failure(const char* operation);
// The answer is printed whole, its control characters other than tab, CR
// and LF escaped as \xNN.
void print_parse_failure(const char* operation, const std::string& answer);
void print_status_failure(const char* operation, const std::string& answer);
void print_aux_type_error(const char* operation);
void print_status_argument_error(const char* operation);

}  // namespace detail
}  // namespace Ptz

#endif  // CAMERA_ERROR_LINES_H_

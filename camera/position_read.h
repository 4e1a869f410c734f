#ifndef CAMERA_POSITION_READ_H_
#define CAMERA_POSITION_READ_H_

#include "varnel.h"
#include "xml_parser.h"

// The conversion step of reading the position, apart from the HTTP exchange
// so that it can be driven on its own (the fuzzer does). Hidden: no part of
// the library's interface.
namespace Ptz {
namespace detail {

// Reads the seven texts under PTZAbsoluteEx of the parsed answer, then
// converts them in field order, storing each field as soon as its own
// conversion succeeded. Throws std::invalid_argument or std::out_of_range
// ("stof" or "stoi") at the first text that does not convert; that field and
// the later ones are left as they were.
void read_position(Utils::XmlParser& xml, PtzAbsoluteEx& absolute);

}  // namespace detail
}  // namespace Ptz

#endif  // CAMERA_POSITION_READ_H_

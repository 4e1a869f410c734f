#ifndef SERVER_PORT_TEXT_H_
#define SERVER_PORT_TEXT_H_

#include <optional>

// The port of a whole decimal text from 1 to 65535, or nothing: no sign,
// white space or trailing characters.
std::optional<int> ParsePort(const char* text);

#endif  // SERVER_PORT_TEXT_H_

/*
 * Parses decimal text into a port number from 1 to 65535, rejecting empty, non-digit or
 * out-of-range text.
 */
#include "port_text.h"

std::optional<int> ParsePort(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + (*p - '0');
    // Checked at each digit so the value cannot overflow; "70000" fails at its fifth digit.
    if (value > 65535) return std::nullopt;
  }
  // Only all-zero text such as "0" or "000" reaches here below one.
  if (value < 1) return std::nullopt;
  return static_cast<int>(value);
}

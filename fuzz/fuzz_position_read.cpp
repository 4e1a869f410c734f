// The position read's conversions on arbitrary element texts.
//
// A position answer is built from seven fuzzed texts (some elements left
// out, sometimes under another root) and parsed; the library's conversion
// step then runs on it twice, into records filled with two different
// sentinels. Checked against what the standard conversions say of each text:
// - only std::invalid_argument and std::out_of_range leave, with "stof" for
//   a float field and "stoi" for an integer field, at the first text that
//   does not convert;
// - every field before it holds its converted value;
// - that field and every later one still hold the sentinel: a field never
//   changes after its conversion failed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "position_read.h"
#include "xml_parser.h"

namespace {

constexpr int kFields = 7;
const char* const kNames[kFields] = {
    "elevation", "azimuth",         "absoluteZoom", "focus",
    "focalLen",  "horizontalSpeed", "verticalSpeed"};
constexpr bool kIsInteger[kFields] = {false, false, false, true,
                                      true,  false, false};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// A field's bits, so that NaNs and signed zeros compare exactly.
uint32_t bits(const Ptz::PtzAbsoluteEx& r, int field) {
  uint32_t out = 0;
  switch (field) {
    case 0:
      std::memcpy(&out, &r.elevation, 4);
      break;
    case 1:
      std::memcpy(&out, &r.azimuth, 4);
      break;
    case 2:
      std::memcpy(&out, &r.absoluteZoom, 4);
      break;
    case 3:
      std::memcpy(&out, &r.focus, 4);
      break;
    case 4:
      std::memcpy(&out, &r.focalLen, 4);
      break;
    case 5:
      std::memcpy(&out, &r.horizontalSpeed, 4);
      break;
    default:
      std::memcpy(&out, &r.verticalSpeed, 4);
      break;
  }
  return out;
}

Ptz::PtzAbsoluteEx filled(uint32_t pattern) {
  Ptz::PtzAbsoluteEx r;
  static_assert(sizeof r == kFields * 4, "seven 32-bit fields");
  uint32_t words[kFields];
  for (uint32_t& w : words) w = pattern;
  std::memcpy(&r, words, sizeof r);
  return r;
}

// What the standard conversion makes of a text: its bits, or the kind of
// failure ("invalid" / "range").
struct Expected {
  bool ok = false;
  const char* failure = "";
  uint32_t value = 0;
};

Expected convert(const std::string& text, bool integer) {
  Expected e;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  if (integer) {
    const long v = std::strtol(begin, &end, 10);
    if (end == begin) {
      e.failure = "invalid";
    } else if (errno == ERANGE || v < INT_MIN || v > INT_MAX) {
      e.failure = "range";
    } else {
      const int32_t i = static_cast<int32_t>(v);
      std::memcpy(&e.value, &i, 4);
      e.ok = true;
    }
  } else {
    const float v = std::strtof(begin, &end);
    if (end == begin) {
      e.failure = "invalid";
    } else if (errno == ERANGE) {
      e.failure = "range";
    } else {
      std::memcpy(&e.value, &v, 4);
      e.ok = true;
    }
  }
  return e;
}

// Runs the conversion step into a record filled with `pattern`; returns the
// failure kind ("" when none) and the message.
std::string run(Utils::XmlParser& xml, uint32_t pattern,
                Ptz::PtzAbsoluteEx& record, std::string& message) {
  record = filled(pattern);
  try {
    Ptz::detail::read_position(xml, record);
  } catch (const std::invalid_argument& e) {
    message = e.what();
    return "invalid";
  } catch (const std::out_of_range& e) {
    message = e.what();
    return "range";
  } catch (const std::exception& e) {
    fail(std::string("unexpected exception: ") + e.what());
  } catch (...) {
    fail("unexpected exception of unknown type");
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const uint8_t shape = in.ConsumeIntegral<uint8_t>();
  // Mostly the camera's root; now and then the write's mixed-case one.
  const std::string root = (shape & 7) == 0 ? "PtzAbsoluteEx" : "PTZAbsoluteEx";
  std::map<std::string, std::string> children;
  for (int f = 0; f < kFields; ++f) {
    std::string text = in.ConsumeRandomLengthString(40);
    // With the top bit of `shape` set, an element is now and then left out.
    if ((shape & 0x80) != 0 && in.ConsumeIntegralInRange<int>(0, 5) == 0) {
      continue;
    }
    children[kNames[f]] = text;
  }
  const std::string body = Utils::XmlParser::build_ptz_xml(root, children);
  Utils::XmlParser xml;
  if (!xml.parse(body)) fail("a built position document does not parse");

  Ptz::PtzAbsoluteEx first, second;
  std::string first_message, second_message;
  const std::string failure = run(xml, 0x7fa5a5a5u, first, first_message);
  const std::string again = run(xml, 0xff5a5a5au, second, second_message);
  if (failure != again || first_message != second_message) {
    fail("two runs on one document differ");
  }

  // The texts the conversions see, as the parser gives them.
  int failing = kFields;
  Expected expected[kFields];
  for (int f = 0; f < kFields; ++f) {
    expected[f] =
        convert(xml.get_text("PTZAbsoluteEx", kNames[f]), kIsInteger[f]);
    if (!expected[f].ok && failing == kFields) failing = f;
  }

  if (failing == kFields) {
    if (!failure.empty()) fail("threw although every text converts");
  } else {
    if (failure != expected[failing].failure) {
      fail(std::string("field ") + kNames[failing] + ": expected " +
           expected[failing].failure + ", got " +
           (failure.empty() ? "no exception" : failure));
    }
    const char* want = kIsInteger[failing] ? "stoi" : "stof";
    if (first_message != want) {
      fail("message " + first_message + ", expected " + want);
    }
  }
  for (int f = 0; f < kFields; ++f) {
    if (f < failing) {
      if (bits(first, f) != expected[f].value ||
          bits(second, f) != expected[f].value) {
        fail(std::string("field ") + kNames[f] + " not stored as converted");
      }
    } else if (bits(first, f) != 0x7fa5a5a5u ||
               bits(second, f) != 0xff5a5a5au) {
      fail(std::string("field ") + kNames[f] +
           " changed although its conversion, or an earlier one, failed");
    }
  }
  return 0;
}

// Answer side of the camera library's XML handling.
//
// 1. Arbitrary bytes go through parse() and get_text(): nothing may crash,
//    and parse() must see only the characters before the first zero byte.
// 2. Arbitrary names and texts go through build_ptz_xml() and back through
//    parse(). When the root and every child name are valid XML names, the
//    body must parse and get_text() must give back each text as pugixml's
//    default parse is bound to leave it (see expected_text()).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "xml_parser.h"

namespace {

void fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n  got:      [%s]\n  expected: [%s]\n", what,
               a.c_str(), b.c_str());
  std::abort();
}

bool is_name_start(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == ':';
}

bool is_name_char(unsigned char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The ASCII part of XML's Name production. Names with other bytes are
// built and parsed too, but no round trip is asserted for them.
bool is_xml_name(const std::string& name) {
  if (name.empty() || !is_name_start(name[0])) return false;
  for (unsigned char c : name) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// What get_text() must return for an element built with `text`:
// - the builder sets the text from a C string, so it ends at a zero byte;
// - markup and control characters are escaped on output and come back
//   through parse_escapes unchanged;
// - parse_eol turns CR LF and a lone CR into one LF;
// - a text of nothing but white space is dropped by the default parse.
// For texts without zero bytes and CRs that are not all white space this is
// the text itself.
std::string expected_text(const std::string& text) {
  const std::string cut = text.substr(0, text.find('\0'));
  std::string out;
  for (std::size_t i = 0; i < cut.size(); ++i) {
    if (cut[i] == '\r') {
      out += '\n';
      if (i + 1 < cut.size() && cut[i + 1] == '\n') ++i;
    } else {
      out += cut[i];
    }
  }
  for (char c : cut) {
    if (!is_xml_space(c)) return out;
  }
  return std::string();
}

// Names drawn mostly from the name alphabet, so that most bodies are valid
// and the round trip is exercised; sometimes anything at all.
std::string draw_name(FuzzedDataProvider& in) {
  static const char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:.-";
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
    return in.ConsumeRandomLengthString(16);
  }
  const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(1, 12);
  std::string name;
  for (std::size_t i = 0; i < length; ++i) {
    name += kAlphabet[in.ConsumeIntegralInRange<std::size_t>(
        0, sizeof kAlphabet - 2)];
  }
  return name;
}

void answer_side(const std::string& text, const std::string& parent,
                 const std::string& child) {
  Utils::XmlParser parser;
  const bool ok = parser.parse(text);
  // Reading after any parse, failed or not, must be safe and repeatable.
  const std::string first = parser.get_text(parent, child);
  if (parser.get_text(parent, child) != first) {
    fail("get_text is not repeatable", parser.get_text(parent, child), first);
  }
  parser.get_text("ResponseStatus", "statusString");
  parser.get_text("PTZAbsoluteEx", "elevation");

  const std::size_t zero = text.find('\0');
  if (zero != std::string::npos) {
    Utils::XmlParser cut;
    if (cut.parse(text.substr(0, zero)) != ok) {
      fail("parse looked past the first zero byte", ok ? "true" : "false",
           ok ? "false" : "true");
    }
  }
}

void round_trip(FuzzedDataProvider& in) {
  const std::string root = draw_name(in);
  std::map<std::string, std::string> children;
  const int count = in.ConsumeIntegralInRange<int>(0, 6);
  for (int i = 0; i < count; ++i) {
    std::string name = draw_name(in);
    children[name] = in.ConsumeRandomLengthString(64);
  }

  const std::string body = Utils::XmlParser::build_ptz_xml(root, children);
  Utils::XmlParser parser;
  const bool ok = parser.parse(body);

  bool valid = is_xml_name(root);
  for (const auto& entry : children) valid = valid && is_xml_name(entry.first);
  if (!valid) return;

  if (!ok) fail("a body with valid names does not parse", body, "");
  for (const auto& [name, text] : children) {
    const std::string got = parser.get_text(root, name);
    const std::string want = expected_text(text);
    if (got != want)
      fail(("text of <" + name + "> changed").c_str(), got, want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 1)) {
    case 0: {
      const std::string parent = draw_name(in);
      const std::string child = draw_name(in);
      answer_side(in.ConsumeRemainingBytesAsString(), parent, child);
      break;
    }
    default:
      round_trip(in);
      break;
  }
  return 0;
}

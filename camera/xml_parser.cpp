#include "xml_parser.h"

#include <sstream>

namespace Utils {

namespace {

// The camera's ISAPI 2.0 schema namespace, written on every body's root.
constexpr char kIsapiNamespace[] = "http://www.isapi.org/ver20/XMLSchema";

}  // namespace

XmlParser::XmlParser() = default;

XmlParser::~XmlParser() = default;

bool XmlParser::parse(const std::string& text) {
  // c_str(): the parse stops at the first zero byte, as the camera's text
  // ends there for every other reader too.
  const pugi::xml_parse_result result =
      doc_.load_string(text.c_str(), pugi::parse_default);
  return result.status == pugi::status_ok;
}

std::string XmlParser::get_text(const std::string& parent,
                                const std::string& child) {
  const pugi::xml_node node = doc_.child(parent.c_str()).child(child.c_str());
  if (!node) return std::string();
  return node.text().get();
}

std::string XmlParser::build_ptz_xml(
    std::string root, std::map<std::string, std::string> children) {
  pugi::xml_document doc;

  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";

  pugi::xml_node root_node = doc.append_child(root.c_str());
  root_node.append_attribute("xmlns") = kIsapiNamespace;
  root_node.append_attribute("version") = "2.0";

  for (const auto& [name, value] : children) {
    // set() adds a text node even for an empty value, so the element is
    // written as a start tag and an end tag rather than as an empty tag.
    root_node.append_child(name.c_str()).text().set(value.c_str());
  }

  std::ostringstream out;
  doc.save(out, "\t", pugi::format_indent, pugi::encoding_auto);
  return out.str();
}

}  // namespace Utils

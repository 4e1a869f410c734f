#ifndef CAMERA_XML_PARSER_H_
#define CAMERA_XML_PARSER_H_

#include <map>
#include <pugixml.hpp>
#include <string>

#include "varnel_export.h"

namespace Utils {

// Parses camera answers into one document and builds request bodies.
class VARNEL_EXPORT XmlParser {
 public:
  XmlParser();
  ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // Replaces the document with `text`; true when it is well-formed XML.
  bool parse(const std::string& text);
  // Text of `child` directly under the top-level element `parent`, or "".
  std::string get_text(const std::string& parent, const std::string& child);
  // A complete body: declaration, root with xmlns and version, one child per
  // entry in key order.
  static std::string build_ptz_xml(std::string root,
                                   std::map<std::string, std::string> children);

 private:
  pugi::xml_document doc_;
};

}  // namespace Utils

#endif  // CAMERA_XML_PARSER_H_

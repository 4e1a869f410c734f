/*
 * Tests both sides of XmlParser. The static build_ptz_xml turns a root name and a map of child
 * names to texts into a document that opens with the declaration, and the tests compare its output
 * byte for byte, once directly and once through a table. parse loads a document and get_text reads
 * the text of a child directly under a named root. The parse tests fix what counts as a document,
 * show that a zero byte ends the input, and show that every parse, even a failed one, drops the
 * previous document. The get_text table fixes the lookup rules: exact names, exactly two levels,
 * the first match wins, and an empty string comes back when nothing matches.
 */
#include "xml_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "case_name.h"
#include "expected_text.h"

namespace {

using testsupport::body_of;
using Utils::XmlParser;

TEST(BuildPtzXml, AuxBodyIsByteExact) {
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<PTZAux xmlns=\"http://www.isapi.org/ver20/XMLSchema\" "
      "version=\"2.0\">\n"
      "\t<id>1</id>\n"
      "\t<status>on</status>\n"
      "\t<type>LIGHT</type>\n"
      "</PTZAux>\n";
  // The children are given as id, type, status, but a std::map iterates by key, so the expected
  // text lists id, status, type.
  EXPECT_EQ(XmlParser::build_ptz_xml(
                "PTZAux", {{"id", "1"}, {"type", "LIGHT"}, {"status", "on"}}),
            expected);
}

// name is only used to label the case in test output, through PrintTo and CaseName.
struct BuildCase {
  const char* name;
  std::string root;
  std::map<std::string, std::string> children;
  std::string expected;
};

// Without this overload gtest would print the raw bytes of a failing case; with it, only the
// case's name is printed.
void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class BuildPtzXmlTable : public testing::TestWithParam<BuildCase> {};

TEST_P(BuildPtzXmlTable, WritesExpectedText) {
  const BuildCase& c = GetParam();
  EXPECT_EQ(XmlParser::build_ptz_xml(c.root, c.children), c.expected);
}

// EmptyMap shows that a root with no children closes itself with " />". CapitalKeysFirst shows
// that the map orders keys by byte value, so "A" (65) and "Z" (90) come before "a" (97).
// EmptyValue shows that an empty text still gets an opening and a closing tag. MarkupEscaped shows
// that & and < are written as entities.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BuildPtzXmlTable,
    testing::Values(
        BuildCase{"EmptyMap",
                  "PTZData",
                  {},
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<PTZData xmlns=\"http://www.isapi.org/ver20/XMLSchema\" "
                  "version=\"2.0\" />\n"},
        BuildCase{
            "CapitalKeysFirst",
            "R",
            {{"b", "1"}, {"A", "2"}, {"a", "3"}, {"Z", "4"}},
            body_of("R", {{"A", "2"}, {"Z", "4"}, {"a", "3"}, {"b", "1"}})},
        BuildCase{"EmptyValue",
                  "R",
                  {{"x", ""}, {"y", "v"}},
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<R xmlns=\"http://www.isapi.org/ver20/XMLSchema\" "
                  "version=\"2.0\">\n\t<x></x>\n\t<y>v</y>\n</R>\n"},
        BuildCase{"MarkupEscaped",
                  "R",
                  {{"x", "a&b<c"}},
                  body_of("R", {{"x", "a&amp;b&lt;c"}})}),
    testsupport::CaseName());

// An empty input, plain text and a prolog holding only a comment all have no element, so they
// fail. "<p>" closed by "</body>" fails because the tags do not match, while the same nesting
// closed properly is accepted.
TEST(XmlParserParse, RejectsEmptyAndElementlessText) {
  XmlParser parser;
  EXPECT_FALSE(parser.parse(""));
  EXPECT_FALSE(parser.parse("just text"));
  EXPECT_FALSE(parser.parse("<?xml version=\"1.0\"?><!-- nothing -->"));
  EXPECT_FALSE(parser.parse("<html><body><p>broken</body></html>"));
  EXPECT_TRUE(parser.parse("<html><body><p>fine</p></body></html>"));
}

TEST(XmlParserParse, StopsAtFirstZeroByte) {
  XmlParser parser;
  // The std::string keeps the embedded zero. Because parse stops at that byte, the "<<<" after it
  // is never read. In the second call only "<A>" comes before the zero, so the element is unclosed
  // and parse fails.
  const std::string text = std::string("<A><b>x</b></A>") + '\0' + "<<<";
  ASSERT_TRUE(parser.parse(text));
  EXPECT_EQ(parser.get_text("A", "b"), "x");
  EXPECT_FALSE(parser.parse(std::string("<A>") + '\0' + "</A>"));
}

TEST(XmlParserParse, ReplacesPreviousDocument) {
  XmlParser parser;
  ASSERT_TRUE(parser.parse("<A><b>x</b></A>"));
  ASSERT_TRUE(parser.parse("<C><d>y</d></C>"));
  // The first document is gone after the second parse. The final failed parse of "" also leaves no
  // document, so even the C/d lookup comes back empty.
  EXPECT_EQ(parser.get_text("A", "b"), "");
  EXPECT_EQ(parser.get_text("C", "d"), "y");
  EXPECT_FALSE(parser.parse(""));
  EXPECT_EQ(parser.get_text("C", "d"), "");
}

struct TextCase {
  const char* name;
  std::string document;
  std::string parent;
  std::string child;
  std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class GetTextTable : public testing::TestWithParam<TextCase> {};

TEST_P(GetTextTable, ReadsExactlyTwoLevels) {
  const TextCase& c = GetParam();
  XmlParser parser;
  // Every row's document must parse. A failure here means the row itself is wrong, not the lookup.
  ASSERT_TRUE(parser.parse(c.document));
  EXPECT_EQ(parser.get_text(c.parent, c.child), c.expected);
}

// Rows worth noting: DeeperChildNotFound looks only at direct children. OnlyWhitespace gives ""
// while SpacesKept keeps the spaces around the word. CdataIsText returns the CDATA content
// literally. CarriageReturnsFolded turns both "\r\n" and a lone "\r" into "\n". PrefixIsPartOfName
// shows that "p:R" does not match "R". TextAfterChildElement returns the "t" that follows an
// element inside c.
INSTANTIATE_TEST_SUITE_P(
    Texts, GetTextTable,
    testing::Values(
        TextCase{"Found", "<R><c>v</c></R>", "R", "c", "v"},
        TextCase{"OtherRoot", "<Q><c>v</c></Q>", "R", "c", ""},
        TextCase{"RootCaseCounts", "<r><c>v</c></r>", "R", "c", ""},
        TextCase{"MissingChild", "<R><d>v</d></R>", "R", "c", ""},
        TextCase{"DeeperChildNotFound", "<R><x><c>v</c></x></R>", "R", "c", ""},
        TextCase{"OnlyWhitespace", "<R><c>  \n\t </c></R>", "R", "c", ""},
        TextCase{"SpacesKept", "<R><c> word </c></R>", "R", "c", " word "},
        TextCase{"EntityExpanded", "<R><c>a&amp;b</c></R>", "R", "c", "a&b"},
        TextCase{"FirstOfTwo", "<R><c>1</c><c>2</c></R>", "R", "c", "1"},
        TextCase{"CdataIsText", "<R><c><![CDATA[<x>]]></c></R>", "R", "c",
                 "<x>"},
        TextCase{"CarriageReturnsFolded", "<R><c>a\r\nb\rc</c></R>", "R", "c",
                 "a\nb\nc"},
        TextCase{"PrefixIsPartOfName", "<p:R xmlns:p=\"u\"><c>v</c></p:R>", "R",
                 "c", ""},
        TextCase{"EmptyElement", "<R><c/></R>", "R", "c", ""},
        TextCase{"TextAfterChildElement", "<R><c><i/>t</c></R>", "R", "c",
                 "t"}),
    testsupport::CaseName());

}  // namespace

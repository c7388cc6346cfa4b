/*
 * Tests the conversion of XML text to compact JSON text, both through xml2json and through
 * xml2json_traverse_node on each top-level rapidxml node. An element with no attributes or
 * children and at most whitespace becomes null, one with only text becomes a string, and anything
 * else becomes an object of attributes and children plus "#value" for text. Repeated names collect
 * into arrays, and input that fails to parse gives "". Further tests cover escaping, character
 * references, wide elements, the kMaxElementDepth cap, its depth counter and the caller's buffer.
 */
#include "common/xml2json/xml2json.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

#include "common/xml2json/xml2json_values.h"

namespace {

using Xml2Json::xml2json;

struct Conversion {
  const char* xml;
  const char* json;
};

// GoogleTest prints a parameter through this PrintTo, so failure reports show the input XML.
void PrintTo(const Conversion& c, std::ostream* os) { *os << "xml=" << c.xml; }

class Converts : public ::testing::TestWithParam<Conversion> {};

TEST_P(Converts, ToExactText) {
  const Conversion& c = GetParam();
  EXPECT_EQ(xml2json(c.xml), c.json) << "xml=" << c.xml;
}

// Callers that build their own document from the node conversion get what
// xml2json writes.
TEST_P(Converts, NodeByNodeIntoADocument) {
  const Conversion& c = GetParam();
  // rapidxml parses in place, so it gets a writable copy that includes the terminating null.
  std::vector<char> buffer(c.xml, c.xml + std::string(c.xml).size() + 1);
  rapidxml::xml_document<char> xml;
  try {
    xml.parse<0>(buffer.data());
  } catch (const rapidxml::parse_error&) {
    EXPECT_EQ(std::string(c.json), "") << "xml=" << c.xml;
    return;
  }
  rapidjson::Document json;
  json.SetObject();
  // Each top-level node becomes one member keyed by its name, without grouping. So
  // "<a>1</a><a>2</a>" gives two "a" members, and a top-level CDATA node, whose name is empty,
  // gets the key "".
  for (rapidxml::xml_node<char>* node = xml.first_node(); node != nullptr;
       node = node->next_sibling()) {
    rapidjson::Value value;
    Xml2Json::xml2json_traverse_node(node, value, json.GetAllocator());
    json.AddMember(
        rapidjson::Value(node->name(), static_cast<rapidjson::SizeType>(node->name_size()),
                         json.GetAllocator()),
        value, json.GetAllocator());
  }
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  json.Accept(writer);
  EXPECT_EQ(text.GetString(), std::string(c.json)) << "xml=" << c.xml;
}

// In "<r><a>1</a><b>2</b><a>3</a><c>4</c><a>5</a></r>", the second a turns the first into
// ["1","3"] and swaps it with the last member, b. The third a then swaps it past c, giving b, c,
// a. In "<a b='1'><b>2</b><b>3</b></a>", the first child b stays separate and the second joins the
// attribute. "<a></b>" is accepted as closed.
INSTANTIATE_TEST_SUITE_P(
    Documents, Converts,
    ::testing::Values(
        Conversion{"", "{}"}, Conversion{" \t\r\n ", "{}"},
        Conversion{"<?xml version='1.0'?><!-- one --> <!-- two -->", "{}"},
        Conversion{"<a/>", R"({"a":null})"}, Conversion{"<a></a>", R"({"a":null})"},
        Conversion{"<a>  </a>", R"({"a":null})"}, Conversion{"<a>x</a>", R"({"a":"x"})"},
        Conversion{"<a> x </a>", R"({"a":" x "})"},
        Conversion{"<a>&lt;b&gt;</a>", R"({"a":"<b>"})"}, Conversion{"<n>42</n>", R"({"n":"42"})"},
        Conversion{"<a k='1'/>", R"({"a":{"k":"1"}})"},
        Conversion{"<a k='1'>x</a>", R"({"a":{"#value":"x","k":"1"}})"},
        Conversion{"<a k='1'><![CDATA[x]]></a>", R"({"a":{"k":"1","#value":"x"}})"},
        Conversion{"<a><![CDATA[x]]></a>", R"({"a":{"#value":"x"}})"},
        Conversion{"<a><b>1</b><b>2</b></a>", R"({"a":{"b":["1","2"]}})"},
        Conversion{"<r><a>1</a><b>2</b><a>3</a><c>4</c><a>5</a></r>",
                   R"({"r":{"b":"2","c":"4","a":["1","3","5"]}})"},
        Conversion{"<a>x<b>1</b>y</a>", R"({"a":{"b":"1","#value":["x","y"]}})"},
        Conversion{"<a>x<!--c-->y</a>", R"({"a":{"#value":["x","y"]}})"},
        Conversion{"<a b='1'><b>2</b></a>", R"({"a":{"b":"1","b":"2"}})"},
        Conversion{"<a b='1'><b>2</b><b>3</b></a>", R"({"a":{"b":"2","b":["1","3"]}})"},
        Conversion{"<a>1</a><a>2</a>", R"({"a":"1","a":"2"})"},
        Conversion{"<![CDATA[x]]>", R"({"":"x"})"}, Conversion{"<a></b>", R"({"a":null})"},
        Conversion{"\xEF\xBB\xBF<a>x</a>", R"({"a":"x"})"},
        Conversion{"<!DOCTYPE a [ <!ENTITY e 'v'> ]><a/>", R"({"a":null})"},
        Conversion{"<?pi <b>?><a/>", R"({"a":null})"}, Conversion{"<a>", ""}, Conversion{"abc", ""},
        Conversion{"<a><b></a>", ""}, Conversion{"<a>x</a>tail", ""}, Conversion{"<a k=1/>", ""},
        Conversion{"<a><!-- open</a>", ""}, Conversion{"<a><![CDATA[open</a>", ""},
        Conversion{"<a>&#65</a>", ""}));

TEST(Xml2Json, EscapesTextTheWayTheWriterDoes) {
  const struct Case {
    std::string xml;
    std::string json;
  } cases[] = {
      {"<a>t\tq\"b\\s/</a>", R"({"a":"t\tq\"b\\s/"})"},
      {"<a>\x08\x0C\x01\x1F</a>", R"({"a":"\b\f\u0001\u001F"})"},
      {"<a>l\nr\r</a>", R"({"a":"l\nr\r"})"},
      {"<a k=\"&quot;'&amp;\"/>", R"({"a":{"k":"\"'&"}})"},
      {"<a>\xC3\xA9\xE2\x82\xAC</a>", "{\"a\":\"\xC3\xA9\xE2\x82\xAC\"}"},
      {"<a>0123456\"89abcdef\x01ghijklmnopq\\rstuvwxyz\x1F</a>",
       R"({"a":"0123456\"89abcdef\u0001ghijklmnopq\\rstuvwxyz\u001F"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml2json(c.xml.c_str()), c.json) << "xml=" << c.xml;
}

// Decimal and hexadecimal references expand to their UTF-8 bytes, in attribute values too, while
// "&amp;lt;" is expanded only once, to "&lt;".
TEST(Xml2Json, ExpandsNumericCharacterReferencesAsUtf8) {
  const struct Case {
    const char* xml;
    std::string json;
  } cases[] = {
      {"<a>&#65;&#x42;&#x4a;</a>", R"({"a":"ABJ"})"},
      {"<a>&#233;&#x20AC;&#x1F600;</a>", "{\"a\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}"},
      {"<a k='&#60;&#x3E;'/>", R"({"a":{"k":"<>"}})"},
      {"<a>&#9;&#34;</a>", R"({"a":"\t\""})"},
      {"<a>&apos;&amp;lt;</a>", R"({"a":"'&lt;"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml2json(c.xml), c.json) << "xml=" << c.xml;
}

// In the last case the array takes the place of the last member when it forms: x, b, y becomes x,
// y, b, and then z is appended.
TEST(Xml2Json, RepeatedNamesCollectIntoOneArray) {
  const struct Case {
    const char* xml;
    const char* json;
  } cases[] = {
      {"<a><b>1</b><b>2</b><b>3</b><b>4</b></a>", R"({"a":{"b":["1","2","3","4"]}})"},
      {"<a><b x='1'/><b x='2'/></a>", R"({"a":{"b":[{"x":"1"},{"x":"2"}]}})"},
      {"<a><b/><b/></a>", R"({"a":{"b":[null,null]}})"},
      {"<a><b><c>1</c></b><b>2</b></a>", R"({"a":{"b":[{"c":"1"},"2"]}})"},
      {"<a><b><c>1</c><c>2</c></b><b>3</b></a>", R"({"a":{"b":[{"c":["1","2"]},"3"]}})"},
      {"<a><x/><b>1</b><y/><b>2</b><z/></a>",
       R"({"a":{"x":null,"y":null,"b":["1","2"],"z":null}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml2json(c.xml), c.json) << "xml=" << c.xml;
}

std::string Repeat(const std::string& piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// prefix, from, suffix, prefix, from + 1, suffix, ... up to to - 1.
std::string Numbered(const std::string& prefix, const std::string& suffix, std::size_t from,
                     std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text += prefix + std::to_string(i) + suffix;
  return text;
}

// Elements with more members than a scan handles group their names in advance;
// the result is the same as for a few members: the first member of a repeated
// name, an attribute included, collects the array and swaps places with the last.
TEST(Xml2Json, WideElementsCollectRepeatedNamesTheSameWay) {
  // In the first case the child a3 "x" is added as a new member rather than joining the attribute
  // a3, and the next b swaps with it. "y" then joins the attribute and swaps with the last member,
  // the b array. "z" joins the first remaining a3, the one holding "x", which swaps it past the
  // attribute's array.
  const struct Case {
    std::string xml;
    std::string json;
  } cases[] = {
      {"<r" + Numbered(" a", "='v'", 0, 17) + "><b/><a3>x</a3><b/><a3>y</a3><a3>z</a3></r>",
       R"({"r":{"a0":"v","a1":"v","a2":"v","b":[null,null],)" +
           Numbered(R"("a)", R"(":"v",)", 4, 17) + R"("a3":["v","y"],"a3":["x","z"]}})"},
      {"<r" + Repeat(" k='v'", 17) + "><k>1</k><j/><k>2</k><k>3</k><j/></r>",
       R"({"r":{"k":["v","3"],"k":["v","2"],)" + Repeat(R"("k":"v",)", 15) +
           R"("k":"1","j":[null,null]}})"},
      {"<r>" + Numbered("<c", "/>", 0, 18) + "<c5>x</c5>t<c0>y</c0><c5>z</c5>u</r>",
       R"({"r":{"c5":[null,"x","z"],"c1":null,"c2":null,"c3":null,"c4":null,"c17":null,)" +
           Numbered(R"("c)", R"(":null,)", 6, 17) + R"("c0":[null,"y"],"#value":["t","u"]}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml2json(c.xml.c_str()), c.json) << "xml=" << c.xml;
}

// Every name once, then every name again: each repetition moves its member to
// the end and the member that was last into its place, so k0 ends up second,
// the second-last name first. Before names were grouped this took seconds.
TEST(Xml2Json, EveryNameRepeatedAmongManyChildren) {
  constexpr std::size_t kNames = 80000;
  const std::string names = Numbered("<k", "/>", 0, kNames);
  const std::string xml = "<r>" + names + names + "</r>";

  // Repeating k0 swaps it with k79999, and each later k_i swaps with k_(i-1) at the end, so k0 to
  // k79997 each shift up one place. The final repeat of k79999, now first, swaps with k79998.
  std::string json = R"({"r":{"k)" + std::to_string(kNames - 2) + R"(":[null,null],)";
  json += Numbered(R"("k)", R"(":[null,null],)", 0, kNames - 2);
  json += R"("k)" + std::to_string(kNames - 1) + R"(":[null,null]}})";
  EXPECT_EQ(xml2json(xml.c_str()), json);
}

std::string Nested(std::size_t depth, const std::string& inner) {
  return Repeat("<d>", depth) + inner + Repeat("</d>", depth);
}

// Exactly kMaxElementDepth levels convert; one more, even a self-closed element, gives "". So do
// 200000 levels, closed or not, which the run must survive.
TEST(Xml2Json, RefusesNestingBeyondTheCap) {
  const std::size_t cap = Xml2Json::kMaxElementDepth;
  const std::string deepest = Repeat(R"({"d":)", cap) + R"("x")" + std::string(cap, '}');
  EXPECT_EQ(xml2json(Nested(cap, "x").c_str()), deepest);

  const struct Case {
    std::string label;
    std::string xml;
  } refused[] = {
      {"one level too deep", Nested(cap + 1, "x")},
      {"one self-closed element too deep", Nested(cap, "<e/>")},
      {"far too deep to recurse", Nested(200000, "")},
      {"far too deep and never closed", Repeat("<d>", 200000)},
  };
  for (const Case& c : refused) EXPECT_EQ(xml2json(c.xml.c_str()), "") << c.label;
}

// The count follows the parser, not the characters: tags inside attribute values, comments, CDATA,
// processing instructions and the DOCTYPE open nothing. The result is the deepest level open at
// once.
TEST(Xml2Json, NestingDepthCountsOnlyWhatTheParserOpens) {
  const struct Case {
    const char* xml;
    std::size_t depth;
  } cases[] = {
      {"", 0},
      {"<a/>", 1},
      {"<a><b/><c><d/></c></a>", 3},
      {"<a/><b><c/></b>", 2},
      {"<a k='<b><b>' j=\"/>\"><c/></a>", 2},
      {"<a><!-- <b><b><b> --></a>", 1},
      {"<a><![CDATA[<b><b><b>]]></a>", 1},
      {"<a><?pi <b><b>?></a>", 1},
      {"<!DOCTYPE a [ <!ELEMENT b (c)> [<b><b>] ]><a/>", 1},
      {"<a<b><c>", 2},       // "a<b" is one element name to the parser
      {"<a\"><b><c>\"", 3},  // a quote in a name starts no attribute value
      {"<a></a><b><c></c></b>", 2},
      {"<a>text <b>more</b></a>", 2},
      {"x<a><b><c>", 0},     // text before the first element stops the parser
      {"<a k=v><b><c>", 0},  // so does an unquoted attribute value
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Xml2Json::detail::ElementNestingDepth(c.xml), c.depth) << "xml=" << c.xml;
  }
}

// A refusal does not walk the rest of the text: the count stops at the first
// level beyond the limit it is given.
TEST(Xml2Json, NestingDepthStopsBeyondTheLimit) {
  // With limit 2, "<a/><b><c/></b><d><e><f/></e></d>" stops at 3 when f opens. With limit 4
  // nothing goes beyond it, so the full depth 4 comes back. In the last case the 1000-level run is
  // never reached.
  const struct Case {
    std::string xml;
    std::size_t stop_above;
    std::size_t depth;
  } cases[] = {
      {"<a><b><c><d/></c></b></a>", 1, 2},
      {"<a><b><c><d/></c></b></a>", 3, 4},
      {"<a><b><c><d/></c></b></a>", 4, 4},
      {"<a/><b><c/></b><d><e><f/></e></d>", 2, 3},
      {Nested(Xml2Json::kMaxElementDepth + 1, "") + Nested(1000, ""), Xml2Json::kMaxElementDepth,
       Xml2Json::kMaxElementDepth + 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Xml2Json::detail::ElementNestingDepth(c.xml.c_str(), c.stop_above), c.depth)
        << "xml=" << c.xml << " stop_above=" << c.stop_above;
  }
}

// The converted text decodes the entities, yet the buffer passed in must still hold the original
// bytes afterwards.
TEST(Xml2Json, LeavesTheCallersTextUntouched) {
  const std::string original = "<a k='&amp;'>&lt;x&gt;<b>1</b><b>2</b></a>";
  std::vector<char> buffer(original.begin(), original.end());
  buffer.push_back('\0');
  EXPECT_EQ(xml2json(buffer.data()), R"({"a":{"k":"&","#value":"<x>","b":["1","2"]}})");
  EXPECT_EQ(std::string(buffer.data()), original);
}

}  // namespace

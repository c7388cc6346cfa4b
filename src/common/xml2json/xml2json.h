// XML-to-JSON converter: turns an XML text into compact JSON text so that XML
// documents can be read with the JSON utilities.
//
// Shape of the result:
// - every top-level node becomes a member of one JSON object, named by the
//   node (a top-level CDATA section has the empty name);
// - an element with neither attributes nor children is null, one with only a
//   text child is that text (always a string: numbers stay strings);
// - attributes become string members under their own names; element text
//   beside attributes or children becomes "#value";
// - a name that repeats among an element's children becomes an array in the
//   first member of that name (an attribute of that name included), and that
//   member moves to the end of its object (the member that was last takes its
//   place); duplicate member names are possible and are all written.
// The time taken grows in proportion to the text, repeated names included.
//
// Example: xml2json("<a k='1'>x</a>") ⇒ {"a":{"#value":"x","k":"1"}}
//          xml2json("<r><b>1</b><b>2</b></r>") ⇒ {"r":{"b":["1","2"]}}
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Xml2Json {

// Member name of element text that stands beside attributes or children.
inline constexpr const char* xml2json_text_additional_name = "#value";

// Elements nested deeper than this are refused: the parser and the converter
// both recurse once per level. At this depth the JSON text stays well within
// what the JSON reader accepts (one object and at most one array per level).
inline constexpr std::size_t kMaxElementDepth = 256;

// The JSON text of the NUL-terminated XML text `xml`, or the empty text when
// the XML is not well formed or nests elements deeper than kMaxElementDepth.
// Comments, the declaration, processing instructions and a document type are
// skipped; entity and numeric character references are expanded. Nothing is
// logged. `xml` is only read, never copied; it must not be null.
// Example: xml2json("") ⇒ {}; xml2json("<a/>") ⇒ {"a":null}; xml2json("<a>") ⇒ "".
std::string xml2json(const char* xml);

// ---------------------------------------------------------------------------
// End of public API.
// ---------------------------------------------------------------------------

namespace detail {
// The deepest element nesting that parsing `xml` reaches (a top-level element
// is at depth 1), found by walking the text the way the parser does, without
// recursion. Where the parser would report an error the walk stops, so the
// result never falls short of what the parser meets before it gives up. The
// walk also stops as soon as the depth exceeds `stop_above` and returns that
// depth, so a refusal costs no more than the text up to the first level too deep.
// Example: ElementNestingDepth("<a><b><c/></b></a>") ⇒ 3;
//          ElementNestingDepth("<a><b><c><d/>", 1) ⇒ 2.
std::size_t ElementNestingDepth(const char* xml, std::size_t stop_above = SIZE_MAX);
}  // namespace detail

}  // namespace Xml2Json

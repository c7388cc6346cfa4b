// The XML-to-JSON converter: RapidXml parses, and the JSON text is written
// straight from the parsed tree. Members that share a name are grouped while
// the text is written, so no JSON document is built and rewritten.
#include "common/xml2json/xml2json.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

namespace Xml2Json {

namespace {

// The parser's defaults (no comment, declaration, doctype or PI nodes; closing
// tag names not compared), except that it only reads the text: it neither
// terminates names nor expands references in place, so the caller's text needs
// no private copy. References are expanded as the JSON text is written
// (JsonText::Text), exactly as the parser would have.
constexpr int kParseFlags = rapidxml::parse_non_destructive;

// Character classes exactly as the parser draws them, looked up in one table.
enum : unsigned char { kSpaceChar = 1, kNodeNameChar = 2, kAttributeNameChar = 4 };

constexpr std::array<unsigned char, 256> MakeCharClasses() {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    const bool node_name = c != '\0' && !space && c != '/' && c != '>' && c != '?';
    const bool attribute_name = node_name && c != '<' && c != '=' && c != '!';
    classes[c] =
        static_cast<unsigned char>((space ? kSpaceChar : 0) | (node_name ? kNodeNameChar : 0) |
                                   (attribute_name ? kAttributeNameChar : 0));
  }
  return classes;
}

constexpr std::array<unsigned char, 256> kCharClasses = MakeCharClasses();

bool Is(unsigned char char_class, char c) {
  return (kCharClasses[static_cast<unsigned char>(c)] & char_class) != 0;
}

bool IsXmlSpace(char c) { return Is(kSpaceChar, c); }

bool IsNodeNameChar(char c) { return Is(kNodeNameChar, c); }

bool IsAttributeNameChar(char c) { return Is(kAttributeNameChar, c); }

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighs = 0x8080808080808080;

// The high bit of each zero byte of `v` (and perhaps of bytes above a zero
// byte); no bit at all when no byte is zero.
std::uint64_t ZeroBytes(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }

void SkipSpace(const char*& p) {
  while (IsXmlSpace(*p)) ++p;
}

// std::strchr, but most runs it skips are a short value or an indentation: a
// few bytes looked at here cost less than the call.
const char* Find(const char* p, char c) {
  constexpr int kLookedAtHere = 16;
  for (int i = 0; i < kLookedAtHere; ++i, ++p) {
    if (*p == c) return p;
    if (*p == '\0') return nullptr;
  }
  return std::strchr(p, c);
}

// Moves `p` past the next `end`; false (p at the terminator) when there is none.
bool SkipPast(const char*& p, const char* end) {
  const char* found = std::strstr(p, end);
  if (found == nullptr) return false;
  p = found + std::strlen(end);
  return true;
}

bool StartsWith(const char* p, const char* prefix) {
  return std::strncmp(p, prefix, std::strlen(prefix)) == 0;
}

// After "<!DOCTYPE ": up to the closing ">", skipping bracketed parts by depth.
bool SkipDoctype(const char*& p) {
  while (*p != '>') {
    if (*p == '\0') return false;
    if (*p == '[') {
      ++p;
      for (int depth = 1; depth > 0; ++p) {
        if (*p == '\0') return false;
        if (*p == '[') ++depth;
        if (*p == ']') --depth;
      }
    } else {
      ++p;
    }
  }
  ++p;
  return true;
}

// After "<!" or "<?": skips a node that never becomes part of the tree.
bool SkipMarkup(const char*& p) {
  const bool instruction = *p == '?';
  ++p;
  if (instruction) return SkipPast(p, "?>");
  if (StartsWith(p, "--")) {
    p += 2;
    return SkipPast(p, "-->");
  }
  if (StartsWith(p, "[CDATA[")) {
    p += 7;
    return SkipPast(p, "]]>");
  }
  if (StartsWith(p, "DOCTYPE") && IsXmlSpace(p[7])) {
    p += 8;
    return SkipDoctype(p);
  }
  return SkipPast(p, ">");
}

// After "<" and the element name: the attributes and the tag's end. Sets
// `opens` when the element has contents (">"), clears it for "/>".
bool SkipTagRest(const char*& p, bool& opens) {
  SkipSpace(p);
  while (IsAttributeNameChar(*p)) {
    while (IsAttributeNameChar(*p)) ++p;
    SkipSpace(p);
    if (*p != '=') return false;
    ++p;
    SkipSpace(p);
    const char quote = *p;
    if (quote != '\'' && quote != '"') return false;
    ++p;
    p = Find(p, quote);
    if (p == nullptr) return false;
    ++p;
    SkipSpace(p);
  }
  if (*p == '>') {
    ++p;
    opens = true;
    return true;
  }
  if (p[0] == '/' && p[1] == '>') {
    p += 2;
    opens = false;
    return true;
  }
  return false;
}

using Node = rapidxml::xml_node<char>;
using Attribute = rapidxml::xml_attribute<char>;

// The JSON text, escaped the way RapidJSON's compact Writer escapes by default:
// the quote and the backslash get a backslash, 0x08, 0x09, 0x0A, 0x0C and 0x0D
// their short forms, other bytes below 0x20 \u00XX; every other byte is copied.
// Pieces are gathered in a small stage and appended to the result in blocks.
class JsonText {
 public:
  // `source` to `source_end` (its terminator) is the text most strings are
  // read from: their last few bytes may be read eight at a time as well.
  JsonText(std::size_t expected_size, const char* source, const char* source_end)
      : stage_(kStageSize),
        source_(reinterpret_cast<std::uintptr_t>(source)),
        source_end_(reinterpret_cast<std::uintptr_t>(source_end)) {
    text_.reserve(expected_size);
    next_ = stage_.data();
  }

  void Put(char c) {
    Room(1);
    *next_++ = c;
  }

  void Put(std::string_view raw) {
    Room(raw.size());
    next_ = std::copy(raw.begin(), raw.end(), next_);
  }

  // A name or CDATA: written as it stands.
  void String(const char* s, std::size_t size) { Write<false>(s, size); }

  // Element text or an attribute value: references expanded on the way.
  void Text(const char* s, std::size_t size) { Write<true>(s, size); }

  // Whether a reference could not be expanded: the parser would have refused
  // the document.
  bool Failed() const { return failed_; }

  std::string Take() {
    Flush();
    return std::move(text_);
  }

 private:
  static constexpr std::size_t kStageSize = 64 * 1024;
  static constexpr std::size_t kChunkSize = 4 * 1024;
  static constexpr std::size_t kWidestEscape = 6;  // \u00XX
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  static constexpr char kEscape[256] = {
      'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f',  'r', 'u', 'u',
      'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',  'u', 'u', 'u',
      0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0,   0,   0,
      // 0x60 to 0xFF: copied
  };

  // Writes a JSON string; with `kExpand`, references are expanded first, the
  // way the parser expands them (an unknown one stays as it is). Every output
  // byte of a reference is budgeted by its '&' alone: no reference is shorter
  // than three bytes or yields more than six.
  template <bool kExpand>
  void Write(const char* s, std::size_t size) {
    const char* const value_end = s + size;
    Room(kWidestEscape * std::min(size, kChunkSize) + 2);
    *next_++ = '"';
    for (;;) {
      const char* const end = s + std::min<std::size_t>(value_end - s, kChunkSize);
      char* w = next_;
      while (s < end) {
        // Most text needs no escape: copy it eight bytes at a time.
        if (end - s >= 8) {
          std::uint64_t block;
          std::memcpy(&block, s, sizeof block);
          if (!NeedsEscape<kExpand>(block)) {
            std::memcpy(w, &block, sizeof block);
            w += sizeof block;
            s += sizeof block;
            continue;
          }
        } else if (MayReadEight(s)) {
          // The last bytes of the string and a few that follow it: all eight
          // are copied (the room is there), only the string's own count.
          const auto left = static_cast<unsigned>(end - s);
          std::uint64_t block;
          std::memcpy(&block, s, sizeof block);
          const std::uint64_t own = (std::uint64_t{1} << (8 * left)) - 1;
          if ((EscapeFlags<kExpand>(block) & own) == 0) {
            std::memcpy(w, &block, sizeof block);
            w += left;
            s += left;
            continue;
          }
        }
        if (kExpand && *s == '&') {
          w = Reference(s, value_end, w);
          continue;
        }
        w = Escape(static_cast<unsigned char>(*s++), w);
      }
      next_ = w;
      if (s == value_end) break;
      Room(kWidestEscape * std::min<std::size_t>(value_end - s, kChunkSize) + 2);
    }
    *next_++ = '"';
  }

  // At '&': writes what the reference stands for and moves past it, or writes
  // the '&' alone when no reference starts there. The byte at `end` (the
  // parser's stop: '<', a quote or the terminator) never continues one.
  char* Reference(const char*& s, const char* end, char* w) {
    const auto at = [&](std::size_t i) { return s + i < end ? s[i] : '\0'; };
    const auto named = [&](const char* rest, char c) {
      std::size_t i = 1;
      for (; rest[i - 1] != '\0'; ++i) {
        if (at(i) != rest[i - 1]) return false;
      }
      s += i;
      w = Escape(static_cast<unsigned char>(c), w);
      return true;
    };
    switch (at(1)) {
      case 'a':
        if (named("amp;", '&') || named("apos;", '\'')) return w;
        break;
      case 'q':
        if (named("quot;", '"')) return w;
        break;
      case 'g':
        if (named("gt;", '>')) return w;
        break;
      case 'l':
        if (named("lt;", '<')) return w;
        break;
      case '#': {
        const bool hex = at(2) == 'x';
        const unsigned long base = hex ? 16 : 10;
        std::size_t i = hex ? 3 : 2;
        unsigned long code = 0;
        for (;;) {
          const unsigned char digit =
              rapidxml::internal::lookup_tables<0>::lookup_digits[static_cast<unsigned char>(at(i))];
          if (digit == 0xFF) break;
          code = code * base + digit;
          ++i;
        }
        if (code >= 0x110000 || at(i) != ';') {
          failed_ = true;
          s = end;
          return w;
        }
        s += i + 1;
        return Utf8(code, w);
      }
      default:
        break;
    }
    ++s;
    *w++ = '&';
    return w;
  }

  // The UTF-8 bytes of a code point below 0x110000, escaped.
  static char* Utf8(unsigned long code, char* w) {
    if (code < 0x80) return Escape(static_cast<unsigned char>(code), w);
    unsigned char bytes[4];
    std::size_t n = code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (std::size_t i = n - 1; i > 0; --i) {
      bytes[i] = static_cast<unsigned char>((code | 0x80) & 0xBF);
      code >>= 6;
    }
    bytes[0] = static_cast<unsigned char>(code | kLead[n]);
    std::memcpy(w, bytes, n);
    return w + n;
  }

  // Whether any of the eight bytes is below 0x20, a quote or a backslash (or,
  // with `kExpand`, an '&'). The bytewise tests may flag more bytes than match,
  // never a block where none does.
  template <bool kExpand>
  static bool NeedsEscape(std::uint64_t block) {
    return EscapeFlags<kExpand>(block) != 0;
  }

  // The high bit of each byte that may need an escape. A byte is wrongly
  // flagged only above one rightly flagged, so the lowest flag is always right.
  template <bool kExpand>
  static std::uint64_t EscapeFlags(std::uint64_t block) {
    const std::uint64_t below_space = (block - kOnes * 0x20) & ~block & kHighs;
    const std::uint64_t quote = ZeroBytes(block ^ (kOnes * '"'));
    const std::uint64_t backslash = ZeroBytes(block ^ (kOnes * '\\'));
    const std::uint64_t ampersand = kExpand ? ZeroBytes(block ^ (kOnes * '&')) : 0;
    return below_space | quote | backslash | ampersand;
  }

  // Whether the eight bytes from `s` lie within the source text (its
  // terminator included).
  bool MayReadEight(const char* s) const {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a string's first byte is the lowest");
    const auto at = reinterpret_cast<std::uintptr_t>(s);
    return at >= source_ && at <= source_end_ && source_end_ - at >= sizeof(std::uint64_t) - 1;
  }

  static char* Escape(unsigned char c, char* w) {
    const char escape = kEscape[c];
    if (escape == 0) {
      *w++ = static_cast<char>(c);
      return w;
    }
    *w++ = '\\';
    *w++ = escape;
    if (escape == 'u') {
      *w++ = '0';
      *w++ = '0';
      *w++ = kHexDigits[c >> 4];
      *w++ = kHexDigits[c & 0xF];
    }
    return w;
  }

  void Room(std::size_t size) {
    if (static_cast<std::size_t>(stage_.data() + stage_.size() - next_) < size) Flush();
  }

  void Flush() {
    text_.append(stage_.data(), static_cast<std::size_t>(next_ - stage_.data()));
    next_ = stage_.data();
  }

  std::string text_;
  std::vector<char> stage_;
  char* next_;
  std::uintptr_t source_;
  std::uintptr_t source_end_;
  bool failed_ = false;
};

bool IsText(const Node* node) {
  return node->type() == rapidxml::node_data || node->type() == rapidxml::node_cdata;
}

// The element's one child when that child is plain text (not CDATA).
const Node* OnlyTextChild(const Node* element) {
  const Node* child = element->first_node();
  if (child != nullptr && child->type() == rapidxml::node_data &&
      child->next_sibling() == nullptr) {
    return child;
  }
  return nullptr;
}

// A name's first eight bytes (zeros beyond its end): most names differ in them,
// so comparing two of them seldom reads the names again.
std::uint64_t Prefix(std::string_view name) {
  std::uint64_t prefix = 0;
  std::memcpy(&prefix, name.data(), std::min<std::size_t>(name.size(), sizeof prefix));
  return prefix;
}

// Whether two names with the same prefix are the same.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         (a.size() <= sizeof(std::uint64_t) || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// The member name a child is grouped under; false for a kind that adds no member.
bool ChildName(const Node* child, std::string_view& name) {
  if (IsText(child)) {
    name = xml2json_text_additional_name;
    return true;
  }
  if (child->type() != rapidxml::node_element) return false;
  name = std::string_view(child->name(), child->name_size());
  return true;
}

// Writes nodes as JSON. An element's members are laid out first, then written:
// attributes in document order, then each child. A child whose name has come
// before among the children joins an array in the first member of that name
// (attributes included), and that member swaps places with the last one, so
// the array ends up last. Layouts live on shared stacks, popped once written.
class Converter {
 public:
  explicit Converter(JsonText& out) : out_(out) {}

  void WriteNode(const Node* node) {
    if (node->type() == rapidxml::node_data) {
      out_.Text(node->value(), node->value_size());
      return;
    }
    if (node->type() == rapidxml::node_cdata) {
      out_.String(node->value(), node->value_size());
      return;
    }
    if (node->type() != rapidxml::node_element) {
      std::cerr << "err data!!" << std::endl;
      out_.Put("{}");
      return;
    }
    const Node* text = OnlyTextChild(node);
    if (node->first_attribute() != nullptr) {
      if (text != nullptr) {
        out_.Put('{');
        Key(xml2json_text_additional_name);
        out_.Text(text->value(), text->value_size());
        for (const Attribute* a = node->first_attribute(); a != nullptr; a = a->next_attribute()) {
          out_.Put(',');
          WriteAttribute(a);
        }
        out_.Put('}');
        return;
      }
    } else if (node->first_node() == nullptr) {
      out_.Put("null");
      return;
    } else if (text != nullptr) {
      out_.Text(text->value(), text->value_size());
      return;
    }
    WriteObject(node);
  }

 private:
  // A member's value before it is written: an attribute's text or a node.
  struct Source {
    const Attribute* attribute;
    const Node* node;
  };

  struct Member {
    std::string_view name;
    std::uint64_t prefix;  // the name's first eight bytes (scanned layouts only)
    std::uint32_t group;   // its name's group (grouped layouts only)
    bool array;
    Source value;              // when not an array
    std::uint32_t first_item;  // when an array: its elements, linked
    std::uint32_t last_item;
  };

  struct Item {
    Source value;
    std::uint32_t next;
  };

  // Where the members of one name stand, for elements too wide for a scan:
  // one position, or a min-heap of positions once the name has several.
  // Positions in a heap go stale when their member moves; they are dropped
  // when they come to the top.
  struct Group {
    bool seen_as_child;
    bool placed;
    std::uint32_t position;  // while it has one member
    std::int32_t heap;       // index into heaps_ once it has several, else -1
  };

  struct NameAt {
    std::string_view name;
    std::uint32_t ordinal;  // attributes first, then children, in document order
  };

  // Up to this many members, the first member of a name is found by scanning
  // them; an element with more has its names grouped in advance.
  static constexpr std::size_t kScanLimit = 16;
  // How much of the memory after an element to fetch before laying it out:
  // a few thousand bytes hold the nodes of a typical record's children.
  static constexpr std::size_t kCacheLine = 64;
  static constexpr std::size_t kChildrenAhead = 2048;
  static constexpr std::uint32_t kNoItem = UINT32_MAX;

  void Key(std::string_view name) {
    out_.String(name.data(), name.size());
    out_.Put(':');
  }

  void WriteAttribute(const Attribute* a) {
    out_.String(a->name(), a->name_size());
    out_.Put(':');
    out_.Text(a->value(), a->value_size());
  }

  void WriteSource(const Source& source) {
    if (source.attribute != nullptr) {
      out_.Text(source.attribute->value(), source.attribute->value_size());
    } else {
      WriteNode(source.node);
    }
  }

  void WriteObject(const Node* element) {
    // The parser allocates nodes in document order, so an element's children
    // lie in the memory right after it; it is long out of the cache by now.
    // Asking for it at once saves a wait at each child of the layout below.
    // A nested element mostly lies within what its parent asked for: only the
    // lines beyond that are asked for again (all of them where the memory is
    // not the one last asked for).
    const auto nodes = reinterpret_cast<std::uintptr_t>(element);
    std::uintptr_t from = nodes + kCacheLine;
    if (prefetched_ > from && prefetched_ <= nodes + kChildrenAhead) from = prefetched_;
    for (; from <= nodes + kChildrenAhead; from += kCacheLine) {
      __builtin_prefetch(reinterpret_cast<const void*>(from));
    }
    prefetched_ = from;
    const std::size_t base = members_.size();
    const std::size_t item_base = items_.size();
    LayOut(element, base, item_base);

    out_.Put('{');
    for (std::size_t i = base; i < members_.size(); ++i) {
      if (i != base) out_.Put(',');
      const Member member = members_[i];  // a copy: writing a child grows the stacks
      Key(member.name);
      if (!member.array) {
        WriteSource(member.value);
        continue;
      }
      out_.Put('[');
      for (std::uint32_t n = member.first_item; n != kNoItem; n = items_[n].next) {
        if (n != member.first_item) out_.Put(',');
        WriteSource(items_[n].value);
      }
      out_.Put(']');
    }
    out_.Put('}');
    members_.resize(base);
    items_.resize(item_base);
  }

  void LayOut(const Node* element, std::size_t base, std::size_t item_base) {
    if (LayOutByScan(element, base)) return;
    members_.resize(base);
    items_.resize(item_base);
    LayOutByGroup(element);
  }

  // Finds the first member of a name by scanning the members laid out so far;
  // false, with the layout unfinished, once there would be too many to scan.
  bool LayOutByScan(const Node* element, std::size_t base) {
    for (const Attribute* a = element->first_attribute(); a != nullptr; a = a->next_attribute()) {
      if (members_.size() - base == kScanLimit) return false;
      const std::string_view name(a->name(), a->name_size());
      members_.push_back(Member{name, Prefix(name), 0, false, {a, nullptr}, 0, 0});
    }
    for (const Node* child = element->first_node(); child != nullptr;
         child = child->next_sibling()) {
      std::string_view name;
      if (!ChildName(child, name)) continue;
      const std::uint64_t prefix = Prefix(name);
      std::size_t first = members_.size();
      bool seen = false;
      for (std::size_t i = base; i < members_.size(); ++i) {
        const Member& m = members_[i];
        if (m.prefix != prefix || !SameName(m.name, name)) continue;
        if (first == members_.size()) first = i;
        if (m.array || m.value.node != nullptr) {
          seen = true;
          break;
        }
      }
      if (seen) {
        Merge(first, child);
        continue;
      }
      if (members_.size() - base == kScanLimit) return false;
      members_.push_back(Member{name, prefix, 0, false, {nullptr, child}, 0, 0});
    }
    return true;
  }

  void LayOutByGroup(const Node* element) {
    // Number the names, attributes first, and give each distinct name a group.
    keys_.clear();
    for (const Attribute* a = element->first_attribute(); a != nullptr; a = a->next_attribute()) {
      keys_.push_back(
          NameAt{{a->name(), a->name_size()}, static_cast<std::uint32_t>(keys_.size())});
    }
    for (const Node* child = element->first_node(); child != nullptr;
         child = child->next_sibling()) {
      std::string_view name;
      if (ChildName(child, name)) {
        keys_.push_back(NameAt{name, static_cast<std::uint32_t>(keys_.size())});
      }
    }
    std::sort(keys_.begin(), keys_.end(),
              [](const NameAt& x, const NameAt& y) { return x.name < y.name; });
    group_of_.resize(keys_.size());
    groups_.clear();
    heaps_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (i == 0 || keys_[i].name != keys_[i - 1].name) {
        groups_.push_back(Group{false, false, 0, -1});
      }
      group_of_[keys_[i].ordinal] = static_cast<std::uint32_t>(groups_.size() - 1);
    }

    std::uint32_t ordinal = 0;
    for (const Attribute* a = element->first_attribute(); a != nullptr; a = a->next_attribute()) {
      const std::uint32_t group = group_of_[ordinal++];
      members_.push_back(Member{{a->name(), a->name_size()}, 0, group, false, {a, nullptr}, 0, 0});
      Add(group, members_.size() - 1);
    }
    for (const Node* child = element->first_node(); child != nullptr;
         child = child->next_sibling()) {
      std::string_view name;
      if (!ChildName(child, name)) continue;
      const std::uint32_t group = group_of_[ordinal++];
      if (!groups_[group].seen_as_child) {
        groups_[group].seen_as_child = true;
        members_.push_back(Member{name, 0, group, false, {nullptr, child}, 0, 0});
        Add(group, members_.size() - 1);
        continue;
      }
      const std::size_t first = FirstOf(group);
      const std::size_t last = members_.size() - 1;
      Merge(first, child);
      if (first != last) {
        Moved(members_[last].group, last);
        Moved(members_[first].group, first);
      }
    }
  }

  // A new member of `group` stands at `position`.
  void Add(std::uint32_t group, std::size_t position) {
    Group& g = groups_[group];
    if (!g.placed) {
      g.placed = true;
      g.position = static_cast<std::uint32_t>(position);
      return;
    }
    if (g.heap < 0) {
      g.heap = static_cast<std::int32_t>(heaps_.size());
      heaps_.push_back({g.position});
    }
    Push(heaps_[g.heap], position);
  }

  // A member of `group` has moved to `position`.
  void Moved(std::uint32_t group, std::size_t position) {
    Group& g = groups_[group];
    if (g.heap < 0) {
      g.position = static_cast<std::uint32_t>(position);
    } else {
      Push(heaps_[g.heap], position);
    }
  }

  // The position of the first member of `group`.
  std::size_t FirstOf(std::uint32_t group) {
    const Group& g = groups_[group];
    if (g.heap < 0) return g.position;
    std::vector<std::uint32_t>& heap = heaps_[g.heap];
    while (members_[heap.front()].group != group) {
      std::pop_heap(heap.begin(), heap.end(), std::greater<>());
      heap.pop_back();
    }
    return heap.front();
  }

  static void Push(std::vector<std::uint32_t>& heap, std::size_t position) {
    heap.push_back(static_cast<std::uint32_t>(position));
    std::push_heap(heap.begin(), heap.end(), std::greater<>());
  }

  // Adds `child` to the array of the member at `position` (a single value
  // becomes the array's first element), then swaps that member with the last.
  void Merge(std::size_t position, const Node* child) {
    Member& m = members_[position];
    if (!m.array) {
      items_.push_back(Item{m.value, kNoItem});
      m.array = true;
      m.first_item = m.last_item = static_cast<std::uint32_t>(items_.size() - 1);
    }
    items_.push_back(Item{{nullptr, child}, kNoItem});
    const auto added = static_cast<std::uint32_t>(items_.size() - 1);
    items_[m.last_item].next = added;
    m.last_item = added;
    std::swap(members_[position], members_.back());
  }

  JsonText& out_;
  std::uintptr_t prefetched_ = 0;  // the first node memory not yet asked for
  std::vector<Member> members_;
  std::vector<Item> items_;
  std::vector<NameAt> keys_;
  std::vector<std::uint32_t> group_of_;
  std::vector<Group> groups_;
  std::vector<std::vector<std::uint32_t>> heaps_;
};

}  // namespace

namespace detail {

std::size_t ElementNestingDepth(const char* xml, std::size_t stop_above) {
  const char* p = xml;
  if (StartsWith(p, "\xEF\xBB\xBF")) p += 3;
  std::size_t depth = 0;
  std::size_t deepest = 0;
  for (;;) {
    if (depth == 0) {
      SkipSpace(p);
      if (*p != '<') return deepest;  // the end, or text outside any element
    } else {
      p = Find(p, '<');  // past element text
      if (p == nullptr) return deepest;
    }
    ++p;  // '<'
    if (depth > 0 && *p == '/') {
      ++p;
      while (IsNodeNameChar(*p)) ++p;
      SkipSpace(p);
      if (*p != '>') return deepest;
      ++p;
      --depth;
      continue;
    }
    if (*p == '?' || *p == '!') {
      if (!SkipMarkup(p)) return deepest;
      continue;
    }
    const char* name = p;
    while (IsNodeNameChar(*p)) ++p;
    if (p == name) return deepest;
    bool opens = false;
    if (!SkipTagRest(p, opens)) return deepest;
    deepest = std::max(deepest, depth + 1);
    if (deepest > stop_above) return deepest;
    if (opens) ++depth;
  }
}

}  // namespace detail

std::string xml2json(const char* xml) {
  if (detail::ElementNestingDepth(xml, kMaxElementDepth) > kMaxElementDepth) return std::string();

  const std::size_t size = std::strlen(xml);
  auto document = std::make_unique<rapidxml::xml_document<char>>();
  try {
    // With these flags the parser never writes into the text it is given.
    document->parse<kParseFlags>(const_cast<char*>(xml));
  } catch (const rapidxml::parse_error&) {
    return std::string();
  }

  // Markup and indentation usually make the XML longer than its JSON; what is
  // reserved but never written costs no memory.
  JsonText out(size + size / 4 + 16, xml, xml + size);
  Converter converter(out);
  out.Put('{');
  for (const Node* node = document->first_node(); node != nullptr; node = node->next_sibling()) {
    if (node != document->first_node()) out.Put(',');
    out.String(node->name(), node->name_size());
    out.Put(':');
    converter.WriteNode(node);
  }
  out.Put('}');
  if (out.Failed()) return std::string();
  return out.Take();
}

}  // namespace Xml2Json

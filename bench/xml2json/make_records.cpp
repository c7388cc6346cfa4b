// Writes an XML document of records of about the given size to standard
// output: attributes, nesting, repeated names, text with entity references,
// CDATA and comments, indented as a pretty-printer would. The same size always
// gives the same document.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The fixed seed makes every run draw the same sequence, which is why the same size always gives
// the same document.
std::uint32_t state = 12345;

// Takes one linear congruential step, drops the low 8 bits, and reduces the result to [0, bound).
// bound must be nonzero. For example, Next(5) yields 0 to 4, a valid index into kCities.
std::uint32_t Next(std::uint32_t bound) {
  state = state * 1103515245u + 12345u;
  return (state >> 8) % bound;
}

const char* const kWords[] = {"alpha", "beta",  "gamma", "delta", "epsilon", "zeta",
                              "eta",   "theta", "iota",  "kappa", "lambda",  "omicron"};
const char* const kCities[] = {"Springfield", "Rivertown", "Lakeside", "Hillcrest", "Fairview"};

const char* Word() { return kWords[Next(sizeof kWords / sizeof kWords[0])]; }

std::string Record(std::uint32_t id) {
  std::string r;
  const std::string n = std::to_string(id);
  // The id alone decides kind and active. Id 6 is a supplier, id 7 is inactive, and id 21 is both.
  r += "  <record id=\"" + n + "\" kind=\"" + (id % 3 == 0 ? "supplier" : "customer") +
       "\" active=\"" + (id % 7 == 0 ? "false" : "true") + "\">\n";
  r += "    <name>Customer " + n + " &amp; " + Word() + " Sons</name>\n";
  r += "    <email>customer" + n + "@example.com</email>\n";
  r += "    <address city=\"" + std::string(kCities[Next(5)]) + "\" zip=\"" +
       std::to_string(10000 + Next(90000)) + "\">\n";
  r += "      <street>" + std::to_string(1 + Next(200)) + " " + Word() + " Street</street>\n";
  r += "      <country code=\"US\">United States</country>\n";
  r += "    </address>\n";
  r += "    <tags>";
  // k is drawn once when the loop starts, giving 1 to 4 tags.
  for (std::uint32_t t = 0, k = 1 + Next(4); t < k; ++t)
    r += std::string("<tag>") + Word() + "</tag>";
  r += "</tags>\n";
  r += "    <balance currency=\"EUR\">" + std::to_string(Next(100000)) + "." +
       std::to_string(10 + Next(90)) + "</balance>\n";
  if (id % 4 == 0) r += "    <!-- reviewed -->\n";
  // Inside CDATA the angle brackets, quote, ampersand and tab stay raw.
  r += "    <note><![CDATA[Note for <record> " + n + ": \"" + Word() + "\" & " + Word() +
       "\tdone]]></note>\n";
  r += "    <history>\n";
  // Draws 0 to 3 events. With zero events the history element holds only whitespace.
  for (std::uint32_t e = 0, k = Next(4); e < k; ++e) {
    r += "      <event at=\"2026-0" + std::to_string(1 + Next(9)) + "-1" +
         std::to_string(Next(10)) + "T10:00:00Z\">" +
         (e == 0 ? "created" : "updated &lt;" + std::string(Word()) + "&gt;") + "</event>\n";
  }
  r += "    </history>\n";
  r += "  </record>\n";
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s BYTES\n", argv[0]);
    return 2;
  }
  const unsigned long long target = std::strtoull(argv[1], nullptr, 10);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<records source=\"bench\">\n";
  const std::string end = "</records>\n";
  // Adds whole records until adding the closing tag would no longer stay under target. The output
  // therefore ends at or past target by up to one record. A target of 0 gives the header and
  // closing tag only, and so does an argument strtoull cannot read, because it yields 0.
  for (std::uint32_t id = 1; out.size() + end.size() < target; ++id) out += Record(id);
  out += end;
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

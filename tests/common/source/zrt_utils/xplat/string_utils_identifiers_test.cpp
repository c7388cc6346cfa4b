/*
 * Checks the identifier and encoding helpers: identities with a fixed prefix, random version-4
 * UUIDs, random hex strings, trace ids built from the current time, and Base64 encoding and
 * decoding. Random outputs are checked by length, layout and alphabet, and by two calls giving
 * different results, never by a fixed value. The two helpers at the top define lower-case hex as
 * the one alphabet these generators may use.
 */
#include "common/source/zrt_utils/xplat/string_utils_identifiers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using namespace Quoventa::ZRTUtils::StringUtils;

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool AllLowerHex(const std::string& text) {
  for (char c : text) {
    if (!IsLowerHex(c)) return false;
  }
  return true;
}

TEST(Identity, PrefixAndTwoParts) {
  const struct Case {
    std::string actual;
    std::string expected;
  } cases[] = {
      {CreateDummyIdentity("a", "b", ""), "Dummy-a-b"},
      {CreateSyntheticIdentity("a", "b", ""), "Synthetic-a-b"},
      {CreateDummyIdentity("", "", ""), "Dummy--"},
      {CreateSyntheticIdentity("x-y", "", ""), "Synthetic-x-y-"},
  };
  // The prefix and both parts are joined with '-' as they are, so ("x-y", "") gives
  // "Synthetic-x-y-" and empty parts leave adjacent dashes.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(GenerateUUID, RandomVersionFourInLowerCase) {
  const std::string first = GenerateUUID("");
  for (const std::string& uuid : {first, GenerateUUID("")}) {
    // 36 is 32 hex digits plus four dashes, which sit at 8, 13, 18 and 23.
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        EXPECT_EQ(uuid[i], '-') << uuid << " at " << i;
      } else {
        EXPECT_TRUE(IsLowerHex(uuid[i])) << uuid << " at " << i;
      }
    }
    // Position 14 holds the version digit, which must be 4. Position 19 holds the variant, which
    // must be one of 8, 9, a or b.
    EXPECT_EQ(uuid[14], '4') << uuid;
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
  }
  // A third call must differ from the first, so two equal results in a row fail the test.
  EXPECT_NE(first, GenerateUUID(""));
}

TEST(GenerateRandomHexString, LengthAndAlphabet) {
  EXPECT_EQ(GenerateRandomHexString(0), "");
  const std::string a = GenerateRandomHexString(24);
  const std::string b = GenerateRandomHexString(24);
  EXPECT_EQ(a.size(), 24u);
  EXPECT_TRUE(AllLowerHex(a)) << a;
  EXPECT_NE(a, b);
  // Every digit turns up in a long enough run.
  const std::string many = GenerateRandomHexString(4096);
  for (char digit : std::string("0123456789abcdef")) {
    EXPECT_NE(many.find(digit), std::string::npos) << digit;
  }
}

TEST(GenerateAmznXrayTraceId, VersionTimeAndRandomPart) {
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // The seconds written into the id must fall between these two readings of the clock.
  const long long before = now();
  const std::string id = GenerateAmznXrayTraceId();
  const long long after = now();

  // 35 is "1-", then 8 hex digits of time, a dash and 24 random hex digits: 2 + 8 + 1 + 24.
  ASSERT_EQ(id.size(), 35u) << id;
  EXPECT_EQ(id.substr(0, 2), "1-") << id;
  EXPECT_EQ(id[10], '-') << id;
  const std::string time = id.substr(2, 8);
  const std::string random = id.substr(11);
  EXPECT_TRUE(AllLowerHex(time) && AllLowerHex(random)) << id;
  // The 8 hex digits are read back as seconds since the epoch.
  const long long seconds = std::strtoll(time.c_str(), nullptr, 16);
  EXPECT_GE(seconds, before) << id;
  EXPECT_LE(seconds, after) << id;
}

TEST(Base64, KnownTexts) {
  const struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xFF\xFE", 3), "AP/+"},
  };
  for (const Case& c : cases) {
    // Each pair is checked both ways, and the rows cover the three padding cases: one input byte
    // gives "==", two give "=" and three give none.
    EXPECT_EQ(Base64Encode(c.bytes, ""), c.text) << "bytes=" << c.bytes;
    EXPECT_EQ(Base64Decode(c.text, ""), c.bytes) << "text=" << c.text;
  }
}

TEST(Base64, RoundTripsEveryByteValueAtLengthsZeroToFive) {
  for (std::size_t length = 0; length <= 5; ++length) {
    for (int first = 0; first < 256; ++first) {
      std::string bytes;
      for (std::size_t i = 0; i < length; ++i) {
        // Each position steps by 97 from first, so as first runs over 0 to 255 every position
        // takes every byte value once.
        bytes += static_cast<char>((first + 97 * i) % 256);
      }
      const std::string text = Base64Encode(bytes, "");
      // Every 3 bytes become 4 characters, rounded up; for length 4 that is (4 + 2) / 3 * 4 = 8.
      // padding is then (3 - 1) % 3 = 2, and the first '=' must sit at 8 - 2 = 6.
      ASSERT_EQ(text.size(), (length + 2) / 3 * 4) << "length=" << length << " first=" << first;
      const std::size_t padding = (3 - length % 3) % 3;
      EXPECT_EQ(text.find('='), padding == 0 ? std::string::npos : text.size() - padding)
          << text;
      // Dropping the '=' characters must decode to the same bytes, so decoding does not require
      // padding.
      EXPECT_EQ(Base64Decode(text, ""), bytes) << text;
      // Unpadded input decodes to the same bytes.
      EXPECT_EQ(Base64Decode(text.substr(0, text.size() - padding), ""), bytes) << text;
    }
  }
}

TEST(Base64, DecodeStopsAtTheFirstCharacterOutsideTheAlphabet) {
  const struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"Zm9v\nYmFy", "foo"},
      {"Zm9v YmFy", "foo"},
      {"!Zm9v", ""},
      {"Zm9v=YmFy", "foo"},
      {"Zm9vY", "foo"},    // a single leftover character gives nothing
      {"Zh==", "f"},       // leftover bits are ignored
      {"Zm9vYg", "foob"},
      {"Zm9vYmE", "fooba"},
  };
  // Decoding ends at the first character outside the alphabet, space, newline or '=' included, and
  // keeps the bytes made before it. Two or three leftover characters still give one or two bytes.
  for (const Case& c : cases) EXPECT_EQ(Base64Decode(c.text, ""), c.bytes) << "text=" << c.text;
}

}  // namespace

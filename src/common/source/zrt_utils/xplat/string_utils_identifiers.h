// String functions that make identifier texts (placeholder identities, random
// UUIDs, trace identifiers, random hexadecimal text) and encode and decode
// Base64 (standard alphabet, "=" padding, no line breaks).
//
// `tag` is the caller's log label; lines go through the utility log channel
// (log_utils.h). Only GenerateRandomHexString keeps state (its random engine).
#pragma once

#include <string>

namespace Quoventa::ZRTUtils::StringUtils {

// "Dummy-<first>-<second>"; the parts are neither checked nor escaped.
// Example: CreateDummyIdentity("a", "b", "") ⇒ "Dummy-a-b"; ("", "") ⇒ "Dummy--".
std::string CreateDummyIdentity(const std::string& first, const std::string& second,
                                const std::string& tag);

// "Synthetic-<first>-<second>". Example: ("a", "b") ⇒ "Synthetic-a-b".
std::string CreateSyntheticIdentity(const std::string& first, const std::string& second,
                                    const std::string& tag);

// A new random version-4 UUID, 36 lower-case characters in the groups
// 8-4-4-4-12, with 16 fresh bytes from the system's random device. When the
// device cannot be read: the empty text and one Warn line
// "Failed to generate UUID".
// Example: "1b4e28ba-2fa1-4d2e-883f-0016d3cca427".
std::string GenerateUUID(const std::string& tag);

// `count` characters drawn evenly from "0123456789abcdef"; 0 gives the empty
// text. One engine, seeded once from the random device, serves every call.
// WARNING: not for secrets (the engine is predictable), and not to be called
// from several threads at once. Throws the standard library's exception when
// the random device fails on the first call.
std::string GenerateRandomHexString(unsigned int count);

// "1-<seconds since the epoch in lower-case hex>-<24 random hex digits>"
// (35 characters for present-day clocks). Same WARNING as GenerateRandomHexString.
// Example: "1-65a1b2c3-0123456789abcdef01234567".
std::string GenerateAmznXrayTraceId();

// The Base64 text of the bytes of `bytes` (any values); the empty input gives
// the empty text. On an internal failure (out of memory) the result is the
// empty text and one Error line "Failed to encode:" with the input's length.
// Example: Base64Encode("ab", "") ⇒ "YWI=".
std::string Base64Encode(const std::string& bytes, const std::string& tag);

// The bytes encoded by `text`. Decoding stops silently at the first "=" or
// at the first character outside the alphabet (white space included); a final
// group of two or three characters gives one or two bytes, so unpadded input
// decodes like padded input; a single leftover character gives nothing. On an
// internal failure (out of memory): the empty text and one Error line
// "Failed to decode:" with the input's length.
// Example: Base64Decode("YWI=", "") ⇒ "ab"; Base64Decode("YWI", "") ⇒ "ab";
//          Base64Decode("YWI=\nYWI=", "") ⇒ "ab".
std::string Base64Decode(const std::string& text, const std::string& tag);

}  // namespace Quoventa::ZRTUtils::StringUtils

// Identifier texts, random hexadecimal text and Base64.
#include "common/source/zrt_utils/xplat/string_utils_identifiers.h"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/uuid/entropy_error.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <chrono>
#include <exception>
#include <random>

#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/qv_constants.h"
#include "common/source/zrt_utils/xplat/string_utils.h"

namespace Quoventa::ZRTUtils::StringUtils {

namespace {

using UtilsLogStatementManager::LogStatement;
namespace base64 = boost::beast::detail::base64;

// Builds prefix, separator, first, separator, second in that order; empty parts still keep both
// separators, so two empty parts give the prefix followed by two separators.
std::string Identity(const std::string& prefix, const std::string& first,
                     const std::string& second) {
  return prefix + QvConst::kSeparator + first + QvConst::kSeparator + second;
}

// The input may be a credential: only its length goes into the log.
void LogCodingFailure(const char* function, const char* message, std::size_t length,
                      const std::string& tag) {
  // The line names the calling function in brackets, then the message, then the length written as,
  // for example, "12 bytes".
  LogUtils::Logging(LOGLEVEL_ERROR, LogStatement("[", function, "]"), tag, message,
                    std::to_string(length) + " bytes");
}

}  // namespace

std::string CreateDummyIdentity(const std::string& first, const std::string& second,
                                const std::string& /*tag*/) {
  return Identity(QvConst::kDummy, first, second);
}

std::string CreateSyntheticIdentity(const std::string& first, const std::string& second,
                                    const std::string& /*tag*/) {
  return Identity(QvConst::kSynthetic, first, second);
}

std::string GenerateUUID(const std::string& tag) {
  try {
    // random_generator_pure keeps no state and draws each UUID's bytes from the system entropy
    // source; entropy_error is the only exception caught here.
    boost::uuids::random_generator_pure generator;
    return boost::uuids::to_string(generator());
  } catch (const boost::uuids::entropy_error&) {
    LogUtils::Logging(LOGLEVEL_WARN, LogStatement("[", __func__, "]"), tag,
                      "Failed to generate UUID");
    return std::string();
  }
}

std::string GenerateRandomHexString(unsigned int count) {
  // Function-local statics are set up once, on the first call, and shared by every later call; the
  // engine's whole seed is the single 32-bit value drawn at that moment.
  static std::random_device dev("/dev/urandom");
  static std::mt19937 rng(dev());
  static constexpr char kDigits[] = "0123456789abcdef";
  // Range 0 to 15 indexes exactly the sixteen digits; the array's seventeenth element, the
  // terminating NUL, is never picked.
  std::uniform_int_distribution<int> digit(0, 15);
  std::string text;
  text.reserve(count);
  for (unsigned int i = 0; i < count; ++i) text += kDigits[digit(rng)];
  return text;
}

std::string GenerateAmznXrayTraceId() {
  // Whole seconds since the epoch; for example 1700000000 becomes "6553f100", so the identifier is
  // 1 + 1 + 8 + 1 + 24 = 35 characters.
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  return QvConst::kAmznXrayVersion + "-" + IntToHexString(seconds, false) + "-" +
         GenerateRandomHexString(24);
}

std::string Base64Encode(const std::string& bytes, const std::string& tag) {
  try {
    // encoded_size gives four characters per started group of three bytes: "ab" (2 bytes) gets a
    // 4-character buffer, and encode's returned count, padding included, trims it.
    std::string text(base64::encoded_size(bytes.size()), '\0');
    text.resize(base64::encode(text.data(), bytes.data(), bytes.size()));
    return text;
  } catch (const std::exception&) {
    // Reached when allocating the buffer throws, for example bad_alloc.
    LogCodingFailure(__func__, "Failed to encode:", bytes.size(), tag);
    return std::string();
  }
}

std::string Base64Decode(const std::string& text, const std::string& tag) {
  try {
    // Three bytes for every started group of four characters: the library's
    // own size assumes padded input and would fall short for unpadded text.
    std::string bytes((text.size() + 3) / 4 * 3, '\0');
    // decode returns the bytes written and the characters read; only the first trims the buffer.
    // For "YWI" the buffer is (3 + 3) / 4 * 3 = 3 bytes and decode writes 2, giving "ab".
    bytes.resize(base64::decode(bytes.data(), text.data(), text.size()).first);
    return bytes;
  } catch (const std::exception&) {
    LogCodingFailure(__func__, "Failed to decode:", text.size(), tag);
    return std::string();
  }
}

}  // namespace Quoventa::ZRTUtils::StringUtils

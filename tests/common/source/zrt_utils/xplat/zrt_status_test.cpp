/*
 * Tests the conversion of status codes to their names. The int overloads return the row's name, or
 * the code's decimal text when kZRTStatusMap has no row for it. The ZRTStatus overloads throw
 * std::out_of_range for such a code, and DZRTStatusToString must match ZRTStatusToString in every
 * case. kCases, shared by both tests, mixes named codes from each group with gaps between groups
 * and negative values.
 */
#include "common/source/zrt_utils/xplat/zrt_status.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Quoventa::ZRTUtils::StringUtils::DZRTStatusToString;
using Quoventa::ZRTUtils::StringUtils::ZRTStatusToString;

struct Case {
  int code;
  const char* text;  // nullptr: the code has no row
};

const Case kCases[] = {
    {0, "ZRT_STATUS_SUCCESS"},
    {23, "ZRT_STATUS_PATH_IS_DIRECTORY"},
    {46, "ZRT_STATUS_SERVER_ERROR"},
    {100, "ZRT_STATUS_DB_RECORD_NOT_FOUND"},
    {108, "ZRT_STATUS_DB_READONLY"},
    {126, "ZRT_STATUS_DB_NOTADB"},
    {130, "ZRT_STATUS_DB_NO_HIGHER_VERSION_EXISTS"},
    {204, "ZRT_STATUS_JSON_NULL_VALUE"},
    {308, "ZRT_STATUS_CE_INCORRECT_ESCAPING"},
    {352, "ZRT_STATUS_MANIFEST_INVALID_LANAGUAGE_CODE"},
    {454, "ZRT_STATUS_FILE_OPEN_FAILED"},
    {560, "ZRT_STATUS_DEPLOYMENT_FAILURE_GENERIC_READ"},
    {652, "ZRT_STATUS_FAILED_TO_COPY_XJP_WHITELIST_XML"},
    {751, "ZRT_STATUS_OS_VERSION_IS_LOWER"},
    {803, "ZRT_STATUS_MERGE_EXTENSION_FAILED"},
    {3003, "ZRT_STATUS_PRECHECKS_MUTUAL_EXCLUSION_ERROR"},
    {4058, "ZRT_STATUS_VENDRA_POSTPONE_NOT_ALLOWED"},
    // Codes without a row.
    {24, nullptr},
    {28, nullptr},
    {29, nullptr},
    {35, nullptr},
    {300, nullptr},
    {558, nullptr},
    {800, nullptr},
    {3050, nullptr},
    {3051, nullptr},
    {-1, nullptr},
    {-2147483647 - 1, nullptr},
};

TEST(ZRTStatusToString, IntegerFormNamesOrFallsBackToDecimal) {
  for (const Case& c : kCases) {
    // The fallback is std::to_string of the code, so the smallest int must come back as
    // "-2147483648".
    const std::string expected = c.text != nullptr ? c.text : std::to_string(c.code);
    EXPECT_EQ(ZRTStatusToString(c.code, ""), expected) << "code=" << c.code;
    EXPECT_EQ(DZRTStatusToString(c.code, "tag"), expected) << "code=" << c.code;
  }
  EXPECT_EQ(ZRTStatusToString(-5, ""), "-5");
}

TEST(ZRTStatusToString, EnumerationFormThrowsWithoutRow) {
  for (const Case& c : kCases) {
    // The cast lets codes that have no row reach the enumeration overload, which is where the
    // throw is expected.
    const auto code = static_cast<ZRTStatus>(c.code);
    if (c.text != nullptr) {
      EXPECT_EQ(ZRTStatusToString(code, ""), c.text) << "code=" << c.code;
      EXPECT_EQ(DZRTStatusToString(code, ""), c.text) << "code=" << c.code;
    } else {
      EXPECT_THROW(ZRTStatusToString(code, ""), std::out_of_range) << "code=" << c.code;
      EXPECT_THROW(DZRTStatusToString(code, ""), std::out_of_range) << "code=" << c.code;
    }
  }
}

TEST(kZRTStatusMap, HoldsEveryRowInAscendingOrder) {
  ASSERT_EQ(kZRTStatusMap.size(), 105u);
  EXPECT_EQ(kZRTStatusMap.begin()->first, ZRT_STATUS_SUCCESS);
  EXPECT_EQ(kZRTStatusMap.rbegin()->first, ZRT_STATUS_VENDRA_POSTPONE_NOT_ALLOWED);
  // Starting at -1 lets ZRT_STATUS_SUCCESS, which is 0, pass the strict ascending check; rfind at
  // 0 checks each name's prefix.
  int previous = -1;
  for (const auto& [code, text] : kZRTStatusMap) {
    EXPECT_LT(previous, static_cast<int>(code));
    previous = code;
    EXPECT_EQ(text.rfind("ZRT_STATUS_", 0), 0u) << text;
  }
  // The database group is 100 plus the SQLite result code, 1 to 26.
  for (int code = 101; code <= 126; ++code) {
    // No gap is allowed anywhere in 101 to 126, unlike the gaps kCases probes between other
    // groups.
    EXPECT_EQ(kZRTStatusMap.count(static_cast<ZRTStatus>(code)), 1u) << code;
  }
  EXPECT_EQ(ZRT_STATUS_DB_NOTADB, 126);
  EXPECT_EQ(sizeof(ZRTStatus), 4u);
}

}  // namespace

// GBK conversion gives the same result on every platform, including for
// bytes that are not valid: one replacement per invalid sequence, and the
// byte after a bad one is read afresh rather than swallowed.
#include <gtest/gtest.h>

#include <string>

#include "platform/gbk.h"

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct Case {
  const char* what;
  std::string in;
  std::string out;
};

TEST(Gbk, DecodesInvalidBytesOneReplacementEach) {
  // clang-format off
  const Case cases[] = {
      {"a pair", "\xB0\xA1", "啊"},
      {"the euro sign byte", "\x80", "€"},
      {"0xFF", "a\xFF" "b", "a" + kFffd + "b"},
      {"a lead byte at the end", "ab\x81", "ab" + kFffd},
      {"a lead byte before ASCII", "\x81" "0A", kFffd + "0A"},
      {"a lead byte before DEL", "\x81\x7F", kFffd + "\x7F"},
      {"an unassigned pair", "\xA2\xA0", kFffd + kFffd},
      {"the user-defined area", "\xAA\xA1" "x", kFffd + kFffd + "x"},
      {"a bad pair before a good one", "\x81\x30\xB0\xA1", kFffd + "0啊"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(GbkToUtf8(c.in), c.out) << c.what;
}

TEST(Gbk, EncodesEachUnmappableCharacterAsOneQuestionMark) {
  // clang-format off
  const Case cases[] = {
      {"Chinese and ASCII", "记a", "\xBC\xC7" "a"},
      {"the euro sign", "€", "\x80"},
      {"a character outside the BMP", "a\xF0\x9F\x98\x80" "b", "a?b"},
      {"a Latin letter GBK lacks (no best fit to 'a')", "\xC3\xA4", "?"},
      {"a truncated sequence", "\xE4\xB8", "?"},
      {"stray continuation bytes", "\x80\x80x", "?x"},
      {"an overlong form", "\xC0\xAF" "x", "?x"},
      {"an encoded surrogate", "\xED\xA0\x80", "?"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "?"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(Utf8ToGbk(c.in), c.out) << c.what;
}

}  // namespace

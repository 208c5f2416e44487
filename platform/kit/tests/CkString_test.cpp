#include <gtest/gtest.h>

#include <string>

#include "convert.h"
#include "kit/CkString.h"

namespace {

struct Case {
  const char* name;
  std::u16string in;
  std::string utf8;
};

const Case kCases[] = {
    {"empty", u"", ""},
    {"ascii", u"song.wav", "song.wav"},
    {"latin1", u"\u00DCber", "\xC3\x9C" "ber"},
    {"cp1252 only", u"\u20AC", "\xE2\x82\xAC"},
    {"cjk", u"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC"},
    {"pair", u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},
    {"bom kept", u"\uFEFFa", "\xEF\xBB\xBF" "a"},
    {"lone high at end", std::u16string(u"a") + char16_t(0xD83C), "a\xEF\xBF\xBD"},
    {"lone high mid", std::u16string(u"a") + char16_t(0xD83C) + u"b", "a\xEF\xBF\xBD" "b"},
    {"lone low", std::u16string(1, char16_t(0xDF35)) + u"x", "\xEF\xBF\xBDx"},
    {"high high low", std::u16string{char16_t(0xD83C), char16_t(0xD83C), char16_t(0xDFB5)},
     "\xEF\xBF\xBD\xF0\x9F\x8E\xB5"},
    {"low high", std::u16string{char16_t(0xDFB5), char16_t(0xD83C)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
};

TEST(KitConvert, Utf16ToUtf8Table) {
  for (const Case& c : kCases) {
    EXPECT_EQ(kit::Utf16ToUtf8(c.in.data(), c.in.size()), c.utf8) << c.name;
    CkString s;
    s.appendUtf16(c.in.c_str());
    EXPECT_EQ(std::string(s.getUtf8()), c.utf8) << c.name;
  }
}

TEST(KitConvert, LongTextWithSurrogatesPastTheBuffer) {
  // Long enough that the converter works in several chunks.
  std::u16string in;
  std::string want;
  for (int i = 0; i < 3000; ++i) {
    in += u"\u00E9";
    want += "\xC3\xA9";
    if (i % 700 == 699) {
      in += char16_t(0xDC00);
      want += "\xEF\xBF\xBD";
    }
  }
  EXPECT_EQ(kit::Utf16ToUtf8(in.data(), in.size()), want);
}

TEST(CkString, NullAppendsNothingAndTextAccumulates) {
  CkString s;
  EXPECT_STREQ(s.getUtf8(), "");
  s.appendUtf16(nullptr);
  EXPECT_STREQ(s.getUtf8(), "");
  s.appendUtf16(u"a\u00DC");
  s.appendUtf16(nullptr);
  s.appendUtf16(u"b");
  EXPECT_STREQ(s.getUtf8(), "a\xC3\x9C" "b");
  s.clear();
  EXPECT_STREQ(s.getUtf8(), "");
}

TEST(CkString, CopiesOwnTheirText) {
  CkString a;
  a.appendUtf16(u"one");
  CkString b(a);
  b.appendUtf16(u"two");
  CkString c;
  c = b;
  c.clear();
  c = c;
  EXPECT_STREQ(a.getUtf8(), "one");
  EXPECT_STREQ(b.getUtf8(), "onetwo");
  EXPECT_STREQ(c.getUtf8(), "");
}

}  // namespace

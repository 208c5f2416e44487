/*
 * Checks CkString only through its public methods. It covers a table of UTF-16 inputs with their
 * expected UTF-8, including lone and misordered surrogates that become U+FFFD, plus null appends
 * and clear, and that copies stay independent. It also tests append and the getters under both
 * modes, and URL encoding. Each test builds its own strings, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit/CkString.h"

namespace {

struct Case {
  const char* name;
  std::u16string in;
  std::string utf8;
};

// "bom kept" shows that appendUtf16 keeps a leading U+FEFF, unlike appendUtf8. In "high high low"
// the first high surrogate is not followed by a low one and is replaced; the second pairs with the
// low one.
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

TEST(CkString, Utf16ToUtf8Table) {
  for (const Case& c : kCases) {
    CkString s;
    s.appendUtf16(c.in.c_str());
    EXPECT_EQ(std::string(s.getUtf8()), c.utf8) << c.name;
  }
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
  // Self-assignment must leave c as it was.
  c = c;
  EXPECT_STREQ(a.getUtf8(), "one");
  EXPECT_STREQ(b.getUtf8(), "onetwo");
  EXPECT_STREQ(c.getUtf8(), "");
}

TEST(CkString, ModesAndForms) {
  CkString s;
  // In Windows-1252, E9 is é and 80 is €. That gives 6 UTF-16 units and 3+2+1+3 = 9 UTF-8 bytes.
  s.append("caf\xE9 \x80");  // ANSI until UTF-8 mode is on
  EXPECT_STREQ(s.getUtf8(), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(std::u16string(s.getUtf16()), u"caf\u00E9 \u20AC");
  EXPECT_EQ(s.getNumChars(), 6);
  EXPECT_EQ(s.getSizeUtf8(), 9);
  s.put_Utf8(true);
  s.append("\xE2\x82\xAC\xE4\xB8\xAD");
  EXPECT_STREQ(s.getString(), "caf\xC3\xA9 \xE2\x82\xAC\xE2\x82\xAC\xE4\xB8\xAD");
  // 中 has no Windows-1252 byte and comes out as '?'.
  EXPECT_STREQ(s.getAnsi(), "caf\xE9 \x80\x80?");
  EXPECT_EQ(s.getSizeAnsi(), 8);
  s.clear();
  s.appendUtf8("\xEF\xBB\xBFhi\xFF");  // the mark is dropped, the bad byte replaced
  EXPECT_EQ(std::u16string(s.getUtf16()), u"hi\uFFFD");
}

TEST(CkString, UrlEncodingTable) {
  struct Case {
    const char16_t* in;
    const char* out;
  } cases[] = {
      {u"", ""},
      {u"abcXYZ019", "abcXYZ019"},
      {u"a b", "a+b"},
      {u"-._~*", "%2D%2E%5F%7E%2A"},
      {u"\u00E9\u20AC", "%C3%A9%E2%82%AC"},
      {u"a=1&b=2", "a%3D1%26b%3D2"},
  };
  for (const Case& c : cases) {
    CkString s;
    s.appendUtf16(c.in);
    // The mixed-case name checks that the charset match ignores case.
    ASSERT_TRUE(s.urlEncode("Utf-8"));
    EXPECT_STREQ(s.getUtf8(), c.out);
  }
  CkString s;
  s.appendUtf16(u"x");
  // A refused charset leaves the text unchanged.
  EXPECT_FALSE(s.urlEncode("koi8-r"));
  EXPECT_STREQ(s.getUtf8(), "x");
}

}  // namespace

#include "text/convert.h"

#include <gtest/gtest.h>

namespace {

TEST(AnsiText, EveryByteRoundTripsThroughUtf16AndUtf8) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(text::Utf16ToAnsi(text::AnsiToUtf16(all)), all);
  EXPECT_EQ(text::Utf8ToAnsi(text::AnsiToUtf8(all)), all);
  EXPECT_EQ(text::Utf8ToAnsiExact(text::AnsiToUtf8(all)), all);
}

TEST(AnsiText, CodePageTable) {
  struct Case {
    unsigned char byte;
    char16_t unit;
  } cases[] = {
      {0x41, u'A'},    {0x80, 0x20AC}, {0x8A, 0x0160}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9},
      {0xFF, 0x00FF},  // the unassigned five stand for the C1 controls, as Windows converts them
      {0x81, 0x0081},  {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D},
  };
  for (const Case& c : cases) {
    const std::string b(1, static_cast<char>(c.byte));
    EXPECT_EQ(text::AnsiToUtf16(b), std::u16string(1, c.unit)) << int(c.byte);
    EXPECT_EQ(text::Utf16ToAnsi(std::u16string(1, c.unit)), b) << int(c.byte);
  }
}

TEST(AnsiText, CharactersTheCodePageLacksBecomeQuestionMarks) {
  struct Case {
    std::u16string wide;
    std::string ansi;
  } cases[] = {
      {u"\u4E2D", "?"},
      {u"a\u0100b", "a?b"},
      {u"\U0001F3B5", "??"},  // each unit of a pair on its own
      {std::u16string(1, char16_t(0xD800)), "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::Utf16ToAnsi(c.wide), c.ansi);
  EXPECT_EQ(text::Utf8ToAnsi("\xE4\xB8\xAD"), "?");
  EXPECT_FALSE(text::Utf8ToAnsiExact("\xE4\xB8\xAD"));
  EXPECT_FALSE(text::Utf8ToAnsiExact("\xC3"));
}

// Each ill-formed sequence becomes one U+FFFD: a stray byte, or the longest
// prefix of a sequence that could still have been valid.
TEST(Utf8Text, BadSequencesTable) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string wide;
  } cases[] = {
      {"ascii", "abc", u"abc"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"four bytes", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
      {"last of one byte", "\x7F", u"\u007F"},
      {"first of two bytes", "\xC2\x80", u"\u0080"},
      {"last of two bytes", "\xDF\xBF", u"\u07FF"},
      {"first of three bytes", "\xE0\xA0\x80", u"\u0800"},
      {"last of three bytes", "\xEF\xBF\xBF", u"\uFFFF"},
      {"first of four bytes", "\xF0\x90\x80\x80", u"\U00010000"},
      {"last of four bytes", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"stray continuation", "a\x80" "b", u"a\uFFFDb"},
      {"cut short at the end", "a\xE4\xB8", u"a\uFFFD"},
      {"cut short in the middle", "\xE4\xB8z", u"\uFFFDz"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead", "\xFF" "a", u"\uFFFDa"},
      {"zero byte kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::Utf8ToUtf16(c.utf8), c.wide) << c.name;
    const bool valid = c.wide.find(u'\uFFFD') == std::u16string::npos;
    EXPECT_EQ(text::IsValidUtf8(c.utf8), valid) << c.name;
    EXPECT_EQ(text::Utf8ToUtf16Exact(c.utf8).has_value(), valid) << c.name;
    if (valid) {
      EXPECT_EQ(text::Utf16ToUtf8(c.wide), c.utf8) << c.name;
    }
  }
}

TEST(Utf16Text, LoneSurrogatesBecomeReplacements) {
  const std::u16string lead(1, char16_t(0xD83C)), trail(1, char16_t(0xDFB5));
  EXPECT_EQ(text::Utf16ToUtf8(u"a" + lead), "a\xEF\xBF\xBD");
  EXPECT_EQ(text::Utf16ToUtf8(trail + u"b"), "\xEF\xBF\xBD" "b");
  EXPECT_EQ(text::Utf16ToUtf8(lead + trail), "\xF0\x9F\x8E\xB5");
  EXPECT_FALSE(text::Utf16ToUtf8Exact(lead));
  EXPECT_EQ(text::Utf16ToUtf8Exact(lead + trail), "\xF0\x9F\x8E\xB5");
}

// Long texts go through the bulk paths: a non-ASCII character at every
// position of a word, and terminators at every offset.
TEST(Utf8Text, LongTextsAroundEveryWordBoundary) {
  for (std::size_t at = 0; at < 24; ++at) {
    std::string utf8(40, 'a');
    std::u16string wide(40, u'a');
    utf8.replace(at, 1, "\xC3\xA9");
    wide[at] = u'\u00E9';
    EXPECT_EQ(text::Utf8ToUtf16(utf8), wide) << at;
    utf8[at + 9] = '\x80';  // a stray byte inside a later word
    wide[at + 8] = u'\uFFFD';
    EXPECT_EQ(text::Utf8ToUtf16(utf8), wide) << at;
  }
  std::u16string buffer(64, u'x');
  for (std::size_t start = 0; start < 8; ++start)
    for (std::size_t len = 0; len < 40; ++len) {
      std::u16string s = buffer;
      s[start + len] = u'\0';
      EXPECT_EQ(text::Length16(s.c_str() + start), len) << start << " " << len;
    }
}

TEST(Utf8Text, AppendedInPiecesAsInOneGo) {
  // Characters of every length, and damage, straddling the converter's
  // pieces at every offset around their ends.
  const std::string sequences[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80\x80\x80\x80\x80",
                                   "\xE2\x82",  "\xF0\x9F\x98", "\xC3",             "\xED\xA0\x80"};
  for (const std::string& seq : sequences) {
    for (std::size_t shift = 0; shift < 8; ++shift) {
      std::string utf8(8192 - 4 + shift, 'a');
      for (int i = 0; i < 3; ++i) utf8 += seq + std::string(8192 - seq.size(), 'b');
      std::u16string appended = u"kept";
      text::AppendUtf8AsUtf16(appended, utf8);
      EXPECT_EQ(appended, u"kept" + text::Utf8ToUtf16(utf8)) << shift;
    }
  }
}

TEST(Paths, WindowsSeparatorsBecomePosix) {
  EXPECT_EQ(text::WindowsPathToPosix("songs\\a b\\c.wav"), "songs/a b/c.wav");
  EXPECT_EQ(text::WindowsPathToPosix("/already/posix"), "/already/posix");
  EXPECT_EQ(text::Length16(nullptr), 0u);
  EXPECT_EQ(text::Length16(u"abc"), 3u);
}

}  // namespace

/*
 * Tests the Windows file-search calls against a temporary folder. The wildcard matcher is checked
 * alone from a table. Whole searches go through List, which opens a search, drains it and closes
 * it. Results go into a set of name and folder-flag pairs, so the order in which a search returns
 * entries never matters. Other tests check the error codes a failed search leaves, and what a
 * search returns when its folder is deleted partway through.
 */
#include "windows/find_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "temp_dir.h"
#include "text/convert.h"

namespace fs = std::filesystem;

namespace {

// Builds entries inside the temporary folder; Pattern joins one last component onto the folder and
// converts the whole path to UTF-16 for the wide calls.
struct TempDir : kestrum::test::TempDir {
  void File(const std::string& name) const { std::ofstream(path() / name) << "x"; }
  void Folder(const std::string& name) const { fs::create_directory(path() / name); }
  std::u16string Pattern(const std::string& last) const { return text::Utf8ToUtf16((path() / last).string()); }
};

// Every entry a search returns: name (UTF-8) and whether it is a folder.
std::set<std::pair<std::string, bool>> List(const std::u16string& pattern, DWORD* error = nullptr) {
  std::set<std::pair<std::string, bool>> out;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(pattern.c_str(), &data);
  // The code is read straight after FindFirstFileW, before any other call can overwrite it.
  if (error) *error = GetLastError();
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    out.emplace(text::Utf16ToUtf8(data.cFileName), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } while (FindNextFileW(h, &data));
  // The loop ends when FindNextFileW fails; ERROR_NO_MORE_FILES shows it ran out of entries rather
  // than failing midway.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  return out;
}

// Matching ignores case beyond ASCII too. '*.*' matches a name with no dot, such as README.
// Brackets are literal, so '[ab]*' matches '[ab]x' but not 'ax'. 'x*' needs at least the x, so an
// empty name fails.
TEST(FindFiles, WildcardTable) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool match;
  } cases[] = {
      {u"*", u"anything", true},      {u"*", u".", true},
      {u"*.*", u"README", true},      {u"*.*", u"a.b", true},
      {u"*.mp3", u"song.MP3", true},  {u"*.mp3", u"song.mp3.bak", false},
      {u"a?c", u"abc", true},         {u"a?c", u"ac", false},
      {u"a?c", u"abbc", false},       {u"[ab]*", u"[ab]x", true},
      {u"[ab]*", u"ax", false},       {u"*a*b", u"xaayb", true},
      {u"**x", u"x", true},           {u"x*", u"", false},
      {u"\u00C9t\u00E9", u"\u00E9T\u00C9", true},  // Latin-1 letters fold too
      {u"\u0416*", u"\u0436\u0436", true},         // and Cyrillic
      {u"exact.txt", u"EXACT.TXT", true},
  };
  for (const Case& c : cases) {
    const std::u16string p = c.pattern, n = c.name;
    EXPECT_EQ(windows::MatchesWildcard(p.data(), p.size(), n.data(), n.size()), c.match)
        << text::Utf16ToUtf8(p) << " vs " << text::Utf16ToUtf8(n);
  }
}

TEST(FindFiles, ListsFolderWithDotsAndAttributes) {
  TempDir d;
  d.Folder("sub");
  d.File("a.txt");
  d.File("B.TXT");
  d.File("c.bin");
  using E = std::pair<std::string, bool>;
  // '*' also returns the folder's own '.' and '..' entries, both flagged as folders.
  EXPECT_EQ(List(d.Pattern("*")), (std::set<E>{{".", true}, {"..", true}, {"sub", true},
                                                {"a.txt", false}, {"B.TXT", false}, {"c.bin", false}}));
  // B.TXT matching '*.txt' shows that whole searches ignore case, as the matcher does.
  EXPECT_EQ(List(d.Pattern("*.txt")), (std::set<E>{{"a.txt", false}, {"B.TXT", false}}));
  // A Windows path with backslashes names the same folder.
  std::u16string backslashed = d.Pattern("*.bin");
  for (char16_t& c : backslashed)
    if (c == u'/') c = u'\\';
  EXPECT_EQ(List(backslashed), (std::set<E>{{"c.bin", false}}));
}

TEST(FindFiles, FailuresGiveWindowsCodes) {
  TempDir d;
  d.File("file");
  DWORD error = 0;
  // A missing folder and a file used as a folder both give ERROR_PATH_NOT_FOUND; an existing
  // folder with no match gives ERROR_FILE_NOT_FOUND.
  EXPECT_TRUE(List(d.Pattern("missing/*"), &error).empty());
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(List(d.Pattern("file/*"), &error).empty());
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(List(d.Pattern("*.none"), &error).empty());
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(List(d.Pattern(""), &error).empty());
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);

  WIN32_FIND_DATAW data;
  int notASearch = 0;
  EXPECT_FALSE(FindNextFileW(&notASearch, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FindClose(&notASearch));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(FindFiles, SearchIsUnchangedByLaterDeletes) {
  TempDir d;
  for (int i = 0; i < 5; ++i) d.File("f" + std::to_string(i));
  WIN32_FIND_DATAW data;
  // FindFirstFileW already fills data with the first entry, so count starts at 1.
  HANDLE h = FindFirstFileW(d.Pattern("f*").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // All five entries still come back after the whole folder is removed, so the search keeps its
  // list from the moment it opened.
  fs::remove_all(d.path());
  int count = 1;
  while (FindNextFileW(h, &data)) ++count;
  EXPECT_EQ(count, 5);
  EXPECT_TRUE(FindClose(h));
}

}  // namespace

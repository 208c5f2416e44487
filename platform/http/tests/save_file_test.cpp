/*
 * Checks the save_file layer's Windows-style file calls against the real file system, in a fresh
 * temporary folder for each test. It covers CreateFileA with CREATE_ALWAYS, WriteFile and
 * CloseHandle, and the faults hooks that make creation fail or cut writes short. Each test resets
 * the faults at both ends, so no injected fault outlives its test.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "http/save_file.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace http::save_file;
namespace faults = http::save_file::testing;

namespace {

class SaveFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting here as well as in TearDown means each test starts with no injected fault,
    // whatever ran before it.
    faults::Reset();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { faults::Reset(); }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The file is read whole in binary mode, so embedded NUL bytes come back intact.
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Writes all of text as a caller that loops on short writes does.
  static bool WriteAll(HANDLE h, const std::string& text) {
    DWORD done = 0;
    while (done < text.size()) {
      DWORD n = 0;
      // A failed write ends the loop with false; a short write advances done by n, and the loop
      // asks again for the rest.
      if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr)) return false;
      done += n;
    }
    return true;
  }
  HANDLE Create(const std::string& name) {
    return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  }
  kestrum::test::TempDir temp;
  fs::path dir = temp.path();
};

}  // namespace

TEST_F(SaveFile, CreateAlwaysReplacesAndTakesWindowsNames) {
  // The old content is longer than the three bytes written next, so the later equality check shows
  // that CREATE_ALWAYS truncated the file rather than overwriting only its front.
  std::ofstream(dir / "old.txt") << "previous, longer content";
  HANDLE h = Create((dir / "old.txt").string());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(WriteAll(h, std::string("a\0b", 3)));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(Read(dir / "old.txt"), std::string("a\0b", 3));

  // Backslashes separate folders; the name is Windows-1252 text.
  fs::create_directory(dir / "sub");
  h = Create(dir.string() + "\\sub\\caf\xE9 \x80.txt");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
  // The name was passed as Windows-1252 bytes; the file is expected on disk inside sub, under the
  // UTF-8 encoding of the same name.
  EXPECT_TRUE(fs::exists(dir / "sub" / "caf\xC3\xA9 \xE2\x82\xAC.txt"));
}

TEST_F(SaveFile, FailuresLeaveTheirError) {
  EXPECT_EQ(Create((dir / "missing" / "x.txt").string()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // Opening a folder itself for writing fails with access denied.
  EXPECT_EQ(Create(dir.string()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // An empty name fails too; its error code is not checked.
  EXPECT_EQ(Create(""), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "x", 1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SaveFile, InjectedShortAndFailingWrites) {
  faults::FailCreate(ERROR_ACCESS_DENIED);
  EXPECT_EQ(Create((dir / "a.txt").string()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  faults::Reset();

  faults::LimitWrites(3);
  HANDLE h = Create((dir / "a.txt").string());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "abcdefgh", 8, &n, nullptr));
  EXPECT_EQ(n, 3u);
  // The cap of 3 still holds, but only 2 more bytes fit under the total of 5. The next write
  // therefore reports 2, and the one after it writes nothing and fails.
  faults::FailWritesAfter(5);
  EXPECT_TRUE(WriteFile(h, "defgh", 5, &n, nullptr));
  EXPECT_EQ(n, 2u);
  EXPECT_FALSE(WriteFile(h, "fgh", 3, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(CloseHandle(h));
  // The file holds exactly the bytes reported as written: 3, then 2.
  EXPECT_EQ(Read(dir / "a.txt"), "abcde");
}

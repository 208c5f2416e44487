// The file and current-directory calls on real files and folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "windows/files.h"
#include "windows/windows_testing.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using kestrum::test::TempDir;
using windows::testing::Call;

// Decodes UTF-8 sequences of up to three bytes into one UTF-16 unit each: C3 A9 gives ((0xC3 &
// 0x1F) << 6) | (0xA9 & 0x3F) = 0xE9.
std::u16string W(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {  // UTF-8 in tests: decode enough for the BMP
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += b;
      ++i;
    } else if (b < 0xE0) {
      out += static_cast<char16_t>(((b & 0x1F) << 6) | (s[i + 1] & 0x3F));
      i += 2;
    } else {
      out += static_cast<char16_t>(((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
      i += 3;
    }
  }
  return out;
}

// The whole file as raw bytes; empty when it cannot be opened.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

HANDLE Open(const fs::path& p, DWORD access, DWORD disposition) {
  return CreateFileW(W(p.string()).c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

}  // namespace

TEST(Files, OpenWriteReadAndErrors) {
  TempDir dir;
  // A non-ASCII name, so the UTF-16 path has to come back to the same UTF-8 bytes on disk.
  const fs::path file = dir.path() / "caf\u00E9 \u65E5.txt";
  HANDLE h = Open(file, GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  char buf[32];
  EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, nullptr)) << "written-only handle";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(h));
  // A second close of the same handle fails and reports ERROR_INVALID_HANDLE.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Slurp(file), "hello world");

  // Backslashes are separators.
  const std::string backslashed = dir.path().string() + "\\caf\u00E9 \u65E5.txt";
  h = CreateFileW(W(backslashed).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Preset to 99 so the test sees the high word actually written as 0.
  DWORD high = 99;
  EXPECT_EQ(GetFileSize(h, &high), 11u);
  EXPECT_EQ(high, 0u);
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "hello world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u) << "end of file";
  // A read-only handle refuses writes; below, a null count pointer is an invalid parameter rather
  // than a read.
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_FALSE(ReadFile(h, buf, 1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(h);

  const fs::path pipe = dir.path() / "pipe";
  // A FIFO with no reader for the refused cases below: opening it has to fail rather than block.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    DWORD access, disposition, error;
  };
  // Each row has to fail with its own last error: devices, folders and pipes are not regular
  // files, a missing parent folder reads as file not found, and 77 is no known disposition.
  const Case refused[] = {
      {"/dev/null", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},  // only regular files
      {dir.path() / "missing", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {dir.path() / "no" / "such" / "dir", GENERIC_WRITE, CREATE_ALWAYS, ERROR_FILE_NOT_FOUND},
      {file, GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
      {dir.path(), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {dir.path(), GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {pipe, GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {pipe, GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},  // no reader: the open cannot wait for one
      {file, GENERIC_READ, 77, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(Open(c.path, c.access, c.disposition), INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);

  // Creating over an existing file truncates it and says it existed.
  h = Open(file, GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  EXPECT_EQ(fs::file_size(file), 0u);
  // A handle value never handed out gives INVALID_FILE_SIZE and ERROR_INVALID_HANDLE; a null
  // high-word pointer is allowed.
  EXPECT_EQ(GetFileSize(reinterpret_cast<HANDLE>(0x1234), nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Bytes above 0x7F in the ANSI name are read as Windows-1252, so E9 and 80 land on disk as U+00E9
// and U+20AC, which the UTF-8 path below checks.
TEST(Files, TheAnsiFormTakesWindows1252Names) {
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  HANDLE h = CreateFileA((dir.path().string() + "\\sub\\caf\xE9 \x80.txt").c_str(), GENERIC_WRITE, FILE_SHARE_WRITE,
                         nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  // Three bytes with an embedded zero: WriteFile takes a length, not a C string.
  EXPECT_TRUE(WriteFile(h, "a\0b", 3, &n, nullptr));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(Slurp(dir.path() / "sub" / "caf\u00E9 \u20AC.txt"), std::string("a\0b", 3));
  EXPECT_EQ(CreateFileA(dir.path().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

TEST(Files, SizeAboveFourGiBHasAHighWord) {
  TempDir dir;
  const fs::path file = dir.path() / "sparse";
  {
    std::ofstream(file).put('x');
  }
  // (5 << 32) + 7, so GetFileSize has to return 7 as the low word and 5 as the high word.
  fs::resize_file(file, (std::uint64_t{5} << 32) + 7);  // sparse: takes no disk
  HANDLE h = Open(file, GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD high = 0;
  EXPECT_EQ(GetFileSize(h, &high), 7u);
  EXPECT_EQ(high, 5u);
  CloseHandle(h);
}

TEST(Files, InjectedFaults) {
  TempDir dir;
  const fs::path file = dir.path() / "f";
  HANDLE h = Open(file, GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  windows::testing::Faults faults;
  faults.FailCall(Call::CreateFile, ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open(file, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  faults.Reset();
  // Each write is capped at 3 bytes and writing stops at 7 in total: 10 asked gives 3, 7 gives 3
  // (6 so far), 4 gives 1 to reach 7, and the next write fails with ERROR_DISK_FULL, leaving
  // "abcdefg" on disk.
  faults.LimitWrites(3);
  faults.FailWritesAfter(7);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "abcdefghij", 10, &n, nullptr));
  EXPECT_EQ(n, 3u);
  EXPECT_TRUE(WriteFile(h, "defghij", 7, &n, nullptr));
  EXPECT_EQ(n, 3u);
  EXPECT_TRUE(WriteFile(h, "ghij", 4, &n, nullptr));
  EXPECT_EQ(n, 1u) << "cut at the failure point";
  EXPECT_FALSE(WriteFile(h, "hij", 3, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  CloseHandle(h);
  EXPECT_EQ(Slurp(file), "abcdefg");

  faults.Reset();
  // Reads are capped at 2 bytes, so asking for 16 gives "ab".
  faults.LimitReads(2);
  h = Open(file, GENERIC_READ, OPEN_EXISTING);
  char buf[16];
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "ab");
  faults.Reset();
  // Two calls can be failed at once; for GetFileSize only a nonzero last error is asserted.
  faults.FailCall(Call::ReadFile, ERROR_READ_FAULT);
  faults.FailCall(Call::GetFileSize, ERROR_READ_FAULT);
  EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);
  DWORD high = 0;
  EXPECT_EQ(GetFileSize(h, &high), INVALID_FILE_SIZE);
  EXPECT_NE(GetLastError(), 0u);
  CloseHandle(h);
}

// A table of faults acts only while it lives; a nested one stands in for the
// outer one and then gives it back.
TEST(Files, FaultsActWhileTheyLive) {
  TempDir dir;
  const fs::path file = dir.path() / "f";
  const auto opens = [&] {
    HANDLE h = Open(file, GENERIC_WRITE, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  };
  EXPECT_TRUE(opens());
  {
    windows::testing::Faults outer;
    // The third argument limits the failure to the next two CreateFile calls.
    outer.FailCall(Call::CreateFile, ERROR_TOO_MANY_OPEN_FILES, 2);
    EXPECT_FALSE(opens());
    {
      windows::testing::Faults inner;
      EXPECT_TRUE(opens()) << "the inner table has no fault";
      EXPECT_EQ(inner.Calls(Call::CreateFile), 1u);
    }
    EXPECT_FALSE(opens()) << "the outer table is back";
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_OPEN_FILES);
    EXPECT_TRUE(opens()) << "its two failures are spent";
    // Counts only the calls made while the outer table was in force, before and after the inner
    // one; the inner table's open is counted by it alone.
    EXPECT_EQ(outer.Calls(Call::CreateFile), 3u);
    // Set and then dropped with its table at once, so the open below is free.
    outer.FailCall(Call::CreateFile, ERROR_ACCESS_DENIED);
  }
  EXPECT_TRUE(opens()) << "gone with its table";
}

TEST(Files, CurrentDirectoryConventions) {
  TempDir dir;
  const fs::path sub = dir.path() / "d\u00E9j\u00E0 \u65E5\u672C";
  fs::create_directory(sub);
  ASSERT_EQ(chdir(sub.c_str()), 0);
  const std::u16string wide = W(sub.string());
  const auto len = static_cast<DWORD>(wide.size());

  // The size query: length plus the terminating zero.
  EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), len + 1);
  std::u16string buf(len + 1, u'#');
  EXPECT_EQ(GetCurrentDirectoryW(len, buf.data()), len + 1) << "one short: the size needed";
  EXPECT_EQ(buf[0], u'#') << "nothing written when too small";
  // Big enough: returns the length without the zero, which is written after it.
  EXPECT_EQ(GetCurrentDirectoryW(len + 1, buf.data()), len);
  EXPECT_EQ(buf.substr(0, len), wide);
  EXPECT_EQ(buf[len], u'\0');

  // The ANSI form: Windows-1252 keeps the accents, not the Japanese.
  std::string ansi(512, '#');
  const DWORD alen = GetCurrentDirectoryA(static_cast<DWORD>(ansi.size()), ansi.data());
  ASSERT_GT(alen, 0u);
  const std::string got = ansi.substr(0, alen);
  // Each of the two Japanese characters becomes '?'.
  EXPECT_NE(got.find("d\xE9j\xE0 ??"), std::string::npos) << got;
  // A buffer exactly alen long leaves no room for the zero, so the needed size alen + 1 comes
  // back.
  EXPECT_EQ(GetCurrentDirectoryA(alen, ansi.data()), alen + 1);

  // A folder that grows between the size query and the read.
  std::string fake = "/a";
  {
    windows::testing::Faults faults;
    // Each lookup returns the fake path and then lengthens it: the size query sees "/a" and asks
    // for 3, the read then gets "/a/longer", which does not fit, so a larger needed size comes
    // back.
    faults.SetCurrentDirectory([&](std::string* out) {
      *out = fake;
      fake += "/longer";
      return true;
    });
    const DWORD need = GetCurrentDirectoryW(0, nullptr);
    std::u16string small(need, u'\0');
    EXPECT_GT(GetCurrentDirectoryW(need, small.data()), need);
    faults.SetCurrentDirectory([](std::string*) { return false; });
    EXPECT_EQ(GetCurrentDirectoryW(len + 1, buf.data()), 0u);
    EXPECT_EQ(GetCurrentDirectoryA(10, ansi.data()), 0u);
  }

  // A removed current folder is a failure, not a crash.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const fs::path gone = dir.path() / "gone";
  fs::create_directory(gone);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  // Removes the folder the process stands in; looking up the current folder then fails and the
  // size query returns 0.
  fs::remove(gone);
  EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), 0u);
  // Leaves the removed folder so TempDir and later tests have a current folder that exists.
  EXPECT_EQ(chdir("/"), 0);
}

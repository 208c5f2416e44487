/*
 * Checks that the last-error value is kept per thread: a new thread starts at success and cannot
 * change the caller's value.
 */
#include "windows/last_error.h"

#include <gtest/gtest.h>

#include <thread>

TEST(LastError, KeptPerThread) {
  SetLastError(ERROR_PATH_NOT_FOUND);
  DWORD seen = 1;
  std::thread([&] { seen = GetLastError(); SetLastError(ERROR_ACCESS_DENIED); }).join();
  EXPECT_EQ(seen, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

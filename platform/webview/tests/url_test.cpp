/*
 * Checks the conversions between file URLs and local paths, and scheme detection: the query and
 * fragment are dropped, escapes are decoded, only an empty or localhost host is accepted, and
 * schemes come lowercased.
 */
#include "url.h"

#include <gtest/gtest.h>

TEST(WebViewUrl, FileUrlsAndLocalPaths) {
  std::string path;
  ASSERT_TRUE(webview::FileUrlToPath("file:///tmp/a%20b.html?q#f", &path));
  EXPECT_EQ(path, "/tmp/a b.html");
  ASSERT_TRUE(webview::FileUrlToPath("file://localhost/tmp/x", &path));
  EXPECT_EQ(path, "/tmp/x");
  EXPECT_FALSE(webview::FileUrlToPath("file://elsewhere/tmp/x", &path));
  EXPECT_FALSE(webview::FileUrlToPath("http://h/x", &path));
  EXPECT_EQ(webview::LocalPathToFileUrl("/tmp/a b.html"), "file:///tmp/a%20b.html");
  EXPECT_EQ(webview::SchemeOf("HTTP://x"), "http");
  EXPECT_EQ(webview::SchemeOf("pages/a.html"), "");
  // A single letter before the colon, as in a drive letter, yields no scheme, so such a path is
  // taken as local.
  EXPECT_EQ(webview::SchemeOf("c:/pages/a.html"), "");
}

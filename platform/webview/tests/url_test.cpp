#include "url.h"

#include <gtest/gtest.h>

TEST(WebViewUrl, ResolvesReferencesAsBrowsersDo) {
  const struct {
    const char* base;
    const char* ref;
    const char* want;
  } cases[] = {
      {"file:///a/b/c.html", "d.html", "file:///a/b/d.html"},
      {"file:///a/b/c.html", "../x.png", "file:///a/x.png"},
      {"file:///a/b/c.html", "./sub/./y.html", "file:///a/b/sub/y.html"},
      {"http://127.0.0.1:8080/p/q.html", "/r?x=1", "http://127.0.0.1:8080/r?x=1"},
      {"http://127.0.0.1:8080/p/q.html", "//other/z", "http://other/z"},
      {"http://127.0.0.1:8080/p/q.html", "HTTP://Other/", "http://Other/"},
      {"http://h/p/q.html?a=1", "#top", "http://h/p/q.html?a=1#top"},
      {"http://h/p/q.html", "?b=2", "http://h/p/q.html?b=2"},
      {"http://h", "x.html", "http://h/x.html"},
      {"http://h/a/b/", "../../../c", "http://h/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(webview::ResolveUrl(c.base, c.ref), c.want) << c.base << " + " << c.ref;
}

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
  EXPECT_EQ(webview::SchemeOf("c:/pages/a.html"), "");
}

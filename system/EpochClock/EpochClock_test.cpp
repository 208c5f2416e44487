/*
 * Tests the clock channel by swapping the time source it reads. A table of fixed instants checks
 * the decimal text and that every read hands back the same buffer. A second test checks a read of
 * the real clock against two system reads.
 */
#include <cstdint>
#include <string>

#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;

namespace {

std::int64_t g_now = 0;
std::int64_t FixedClock() { return g_now; }

// Installs the fixed source for the scope and clears it on exit, even when an assertion returns
// early, so the next test reads the real clock rather than g_now.
struct ClockScope {
  ClockScope() { SetTimeSource(&FixedClock); }
  ~ClockScope() { SetTimeSource(nullptr); }
};

TEST(EpochClock, ReadingTable) {
  ClockScope clock;
  Fixture fx;
  auto* c = fx.Make<Zel_StringChannel>("EpochClock");
  ASSERT_NE(c, nullptr);
  struct Case {
    std::int64_t now;
    const char* text;
  } cases[] = {
      {0, "0"},
      {20, "20"},
      {-5, "-5"},
      {1700000000, "1700000000"},
      {2147483647, "2147483647"},   // 2038-01-19 03:14:07
      {2147483648, "2147483648"},   // one second later: still counting up
      {4102444800, "4102444800"},   // 2100-01-01
      {INT64_MAX, "9223372036854775807"},
  };
  const char* buffer = nullptr;
  for (const Case& k : cases) {
    g_now = k.now;
    const char* text = c->GetString();
    EXPECT_STREQ(text, k.text);
    if (buffer) {
      EXPECT_EQ(text, buffer);  // one buffer, rewritten by every read
    }
    buffer = text;
  }
  // Running it changes nothing; the wide text stays the base's.
  c->SetWString(u"kept");
  fx.Run(c);
  EXPECT_EQ(std::u16string(c->GetWString()), u"kept");
  EXPECT_TRUE(fx.LogTexts().empty());
  EXPECT_TRUE(ChannelGraph::DeclaredLinks(c).empty());
  EXPECT_EQ(ChannelGraph::TypeOf(c)->baseTypeGuid, kStringChannelGuid);
}

TEST(EpochClock, ReadsTheRealClock) {
  Fixture fx;
  auto* c = fx.Make<Zel_StringChannel>("EpochClock");
  // The channel's read is bracketed by two system reads, so it must fall between them even when a
  // second ticks over during the test.
  const long long before = static_cast<long long>(::time(nullptr));
  const long long read = std::stoll(c->GetString());
  const long long after = static_cast<long long>(::time(nullptr));
  EXPECT_GE(read, before);
  EXPECT_LE(read, after);
}

}  // namespace

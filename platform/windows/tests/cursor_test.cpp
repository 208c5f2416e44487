/*
 * Checks that each standard cursor id loads one stable handle with the expected number and name,
 * that other ids, custom names and a module handle are refused, and that SetCursor returns the
 * previous cursor.
 */
#include "windows/cursor.h"

#include <gtest/gtest.h>

TEST(Cursor, StandardIdsLoadTheSameCursorEachTime) {
  const struct {
    LPCSTR id;
    int value;
    const char* name;
  } cases[] = {{IDC_WAIT, 32514, "wait"}, {IDC_APPSTARTING, 32650, "appstarting"}, {IDC_HAND, 32649, "hand"},
               {IDC_ARROW, 32512, "arrow"}};
  for (const auto& c : cases) {
    HCURSOR h = LoadCursorA(nullptr, c.id);
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_EQ(h, LoadCursorA(nullptr, c.id));
    EXPECT_EQ(windows::CursorId(h), c.value);
    EXPECT_STREQ(windows::CursorName(h), c.name);
  }
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, "custom"), nullptr);
  EXPECT_EQ(LoadCursorA(reinterpret_cast<HINSTANCE>(0x400000), IDC_WAIT), nullptr);
}

TEST(Cursor, SetCursorKeepsTheCurrentAndReturnsThePrevious) {
  HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  HCURSOR hand = LoadCursorA(nullptr, IDC_HAND);
  SetCursor(wait);
  const auto before = windows::CursorChanges();
  EXPECT_EQ(SetCursor(hand), wait);
  EXPECT_EQ(GetCursor(), hand);
  EXPECT_EQ(SetCursor(nullptr), hand);
  EXPECT_STREQ(windows::CursorName(GetCursor()), "none");
  // Two changes since before: wait to hand, then hand to none; the first SetCursor(wait) came
  // before the count was read.
  EXPECT_EQ(windows::CursorChanges(), before + 2);
}

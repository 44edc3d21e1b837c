// The set rule every settings list shares.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "config/IndexedList.h"

using namespace korvane;

namespace {

using Strings = std::vector<std::string>;

// Handed to the list as its equality test; Set consults it only when appending.
bool Same(const std::string& a, const std::string& b) { return a == b; }

TEST(IndexedListTest, SetRule) {
  IndexedList<std::string> list(&Same);
  // A null text stands for removal. The maker would then build a string from a null pointer, so
  // Set must not call it when its second argument is false.
  const auto set = [&](int i, const char* text) {
    return list.Set(i, text != nullptr, [&] { return std::string(text); });
  };
  EXPECT_TRUE(set(3, "a"));   // beyond the end: appended at the end
  EXPECT_TRUE(set(0, "b"));   // valid: replaced
  EXPECT_TRUE(set(1, "a"));
  EXPECT_FALSE(set(9, "a"));  // an equal element blocks the append
  // The list goes from {"b", "a"} to {"a", "a"}, a duplicate that only a replacement can bring in
  // through Set.
  EXPECT_TRUE(set(0, "a"));   // a replacement is not tested
  EXPECT_EQ((Strings{"a", "a"}), list.Items());
  EXPECT_FALSE(set(-1, "c"));
  EXPECT_FALSE(set(-1, nullptr));
  // Index 2 equals the count: an append position, but nothing to remove.
  EXPECT_FALSE(set(2, nullptr));
  EXPECT_TRUE(set(0, nullptr));
  EXPECT_EQ(1, list.Count());
  EXPECT_EQ(nullptr, list.At(1));
  ASSERT_NE(nullptr, list.At(0));
}

TEST(IndexedListTest, WithoutSameFnAppendsAreNeverRefused) {
  IndexedList<int> list;
  EXPECT_TRUE(list.Set(0, true, [] { return 7; }));
  EXPECT_TRUE(list.Set(1, true, [] { return 7; }));
  EXPECT_EQ(2, list.Count());
}

// Set turns the exception into false. Index 0 takes the replace path and index 5 the append path,
// and both must leave the old element intact.
TEST(IndexedListTest, AFailedAllocationChangesNothing) {
  IndexedList<std::string> list(&Same);
  list.Append("kept");
  EXPECT_FALSE(list.Set(0, true, []() -> std::string { throw std::bad_alloc(); }));
  EXPECT_FALSE(list.Set(5, true, []() -> std::string { throw std::bad_alloc(); }));
  EXPECT_EQ((Strings{"kept"}), list.Items());
}

}  // namespace

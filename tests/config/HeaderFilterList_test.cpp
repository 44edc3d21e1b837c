// A field-filter list on its own, and the classifiers that say which field
// names such a list may hold.
#include <gtest/gtest.h>

#include <string>

#include "config/HeaderFilterList.h"

using namespace korvane;

namespace {

TEST(HeaderFilterListTest, OneRecordPerNameOnAppend) {
  HeaderFilterList list;
  EXPECT_TRUE(list.Set(0, "Server", "x", 0));
  EXPECT_FALSE(list.Set(1, "Server", "other", 1));
  EXPECT_TRUE(list.Set(1, "server", "", 1));   // names compare exactly
  EXPECT_TRUE(list.Set(1, "Server", "y", 1));  // a replacement makes no test
  EXPECT_EQ(2, list.Count());
  HeaderFilterEntry entry;
  ASSERT_TRUE(list.Get(1, entry));
  EXPECT_EQ("Server", entry.name);
  EXPECT_EQ("y", entry.value);
  EXPECT_EQ(1, entry.deleteField);
  EXPECT_FALSE(list.Get(2, entry));
  list.Append(HeaderFilterEntry("Server", 0, ""));  // a load makes no test
  EXPECT_EQ(3, list.Count());
  EXPECT_TRUE(list.Set(0, std::nullopt, "", 0));
  EXPECT_EQ(2, list.Count());
  list.Clear();
  EXPECT_EQ(0, list.Count());
}

TEST(HeaderFilterListTest, ClassifiersKeepTheirObservableNumbers) {
  EXPECT_EQ(1, static_cast<int>(HeaderFilterList::ClassifyRequestField("Referer")));
  EXPECT_EQ(4, static_cast<int>(HeaderFilterList::ClassifyRequestField("host")));
  EXPECT_EQ(5, static_cast<int>(HeaderFilterList::ClassifyRequestField(" Via ")));
  EXPECT_EQ(4, static_cast<int>(HeaderFilterList::ClassifyResponseField(std::nullopt)));
  EXPECT_EQ(5, static_cast<int>(HeaderFilterList::ClassifyResponseField("etag")));
  EXPECT_EQ(1, static_cast<int>(HeaderFilterList::ClassifyResponseField("Set-Cookie")));
  EXPECT_EQ(FieldClass::FieldFilterable, HeaderFilterList::ClassifyResponseField(""));
  EXPECT_EQ(FieldClass::FieldFilterable, HeaderFilterList::ClassifyRequestField("Hostname"));
}

}  // namespace

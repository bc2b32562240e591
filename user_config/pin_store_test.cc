/*
 * Takes a store through inserts, removal and its two failure marks, checking after each step what
 * a reader would see.
 */
#include "user_config/pin_store.h"

#include <gtest/gtest.h>

namespace quarvane::user_config {
namespace {

TEST(PinStoreTest, InsertReplacesAndInsertIfAbsentKeeps) {
  PinStore store;
  store.insert("a", "1");
  store.insert("a", "2");
  // "a" already holds "2", so "3" is dropped, as the snapshot below confirms.
  EXPECT_FALSE(store.insert_if_absent("a", "3"));
  EXPECT_TRUE(store.insert_if_absent("b", "4"));
  EXPECT_EQ(store.snapshot(), (PinMap{{"a", "2"}, {"b", "4"}}));
  EXPECT_EQ(store.pin_of("a"), "2");
  EXPECT_TRUE(store.remove("a"));
  // The first removal took the pin, so the second finds nothing to erase and answers false.
  EXPECT_FALSE(store.remove("a"));
  EXPECT_EQ(store.pin_of("a"), std::nullopt);
}

TEST(PinStoreTest, PoisonAndLoadErrorAreKeptUntilCleared) {
  PinStore store(PinMap{{"h", "f"}});
  EXPECT_FALSE(store.poisoned());
  EXPECT_EQ(store.load_error(), std::nullopt);
  store.mark_poisoned();
  store.set_load_error("expected '='");
  EXPECT_TRUE(store.poisoned());
  EXPECT_EQ(store.load_error(), "expected '='");
  EXPECT_EQ(store.pin_of("h"), "f");  // the map itself is left as it is
}

}  // namespace
}  // namespace quarvane::user_config

/*
 * Compares the whole text written by command_result_json for plain values, records and broken
 * UTF-8, so a change in key order, spacing or the form of null shows up.
 */
#include "desktop/core/ipc_result.h"

#include <gtest/gtest.h>

#include "desktop/api/local_file_entry.h"
#include "records/admin_maintenance_records.h"

namespace quarvane::desktop {
namespace {

TEST(CommandResultTest, ValueKinds) {
  EXPECT_EQ(command_result_json(), "null");
  EXPECT_EQ(command_result_json(true), "true");
  EXPECT_EQ(command_result_json(std::int32_t{-7}), "-7");
  // The largest 64-bit value has to keep all its digits; passing through a double would round it.
  EXPECT_EQ(command_result_json(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(command_result_json(std::string("a\"b")), R"("a\"b")");
  EXPECT_EQ(command_result_json(std::vector<std::uint8_t>{0, 127, 255}), "[0,127,255]");
  EXPECT_EQ(command_result_json(std::vector<std::uint8_t>{}), "[]");
  EXPECT_EQ(command_result_json(std::optional<std::string>{}), "null");
  EXPECT_EQ(command_result_json(std::vector<std::string>{"x", "y"}), R"(["x","y"])");
}

TEST(CommandResultTest, RecordsKeepEveryKeyInOrder) {
  LocalFileEntry entry{"a.txt", "tracked", "",           false,       std::nullopt,
                       3,       false,     std::nullopt, std::nullopt};
  // The initializer gives nine values; lock_kept, the tenth key, keeps its default and is still
  // written, as false.
  EXPECT_EQ(
      command_result_json(entry),
      R"({"path":"a.txt","status":"tracked","sync_status":"","is_locked":false,"locked_by":null,)"
      R"("version":3,"modified":false,"file_size":null,"last_modified":null,"lock_kept":false})");
  records::NotificationSettings settings;
  settings.repository_id = -1;
  EXPECT_EQ(command_result_json(settings), R"({"repository_id":-1,"discord_webhook_url":null})");
  // Two times show both forms: a whole second has no fraction, and half a second is written with
  // three digits, .500.
  LockEntry lock{"p", "ana", *common::parse_rfc3339("2026-01-02T03:04:05Z"),
                 *common::parse_rfc3339("2026-01-02T04:04:05.5Z"), true};
  EXPECT_EQ(command_result_json(lock),
            R"({"path":"p","locked_by":"ana","acquired_at":"2026-01-02T03:04:05Z",)"
            R"("expires_at":"2026-01-02T04:04:05.500Z","is_owned":true})");
}

// A reply is JSON text, so it is UTF-8 whatever a file name held: one broken
// sequence becomes one replacement character, the rest of the text unchanged.
TEST(CommandResultTest, InvalidUtf8IsReplacedSequenceBySequence) {
  EXPECT_EQ(command_result_json(std::string("Maps/\xff.umap")), "\"Maps/\xEF\xBF\xBD.umap\"");
  // E2 82 begins a three-byte character whose last byte is absent, so both bytes give one
  // replacement; C3 A9 is complete and stays.
  EXPECT_EQ(command_result_json(std::vector<std::string>{"a\xE2\x82", "\xC3\xA9"}),
            "[\"a\xEF\xBF\xBD\",\"\xC3\xA9\"]");
}

}  // namespace
}  // namespace quarvane::desktop

/*
 * Pins down which server replies the decoders accept and what they say about the others. Tables of
 * literal JSON bodies go through the decoders, covering absent, null, repeated and mistyped keys
 * as well as records written as arrays. Some tables compare just the message or the plain outcome,
 * while the chunk query table also compares the reported line and column. Changing a record's
 * fields, their order or whether they are optional can therefore break rows here.
 */
#include "cli/api/wire_records.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace quarvane::cli {
namespace {

// A decode outcome: the error text's message part, or "" for success.
template <class T>
std::string outcome(const json::JsonResult<T>& result) {
  // Leaves out the line and column, so rows that use this need not count bytes.
  return result ? "" : result.error().message;
}

// A valid entry with awkward parts: a negative size, a null hash and an unknown key holding nested
// values, which must be passed over.
constexpr const char* kFile =
    R"({"id":1,"repository_id":2,"path":"a.uasset","current_revision":3,"file_size":-1,)"
    R"("content_hash":null,"is_deleted":false,"created_at":"c","updated_at":"u","extra":{"x":[1]}})";

TEST(WireRecordsTest, FileListingTable) {
  struct Case {
    std::string body;
    std::string error;
  };
  const std::string file = kFile;
  // A false `success` changes nothing, and `data` may be absent or null, but `success` itself is
  // required. In the row with just an id, the error names the first required key that is lacking.
  const Case cases[] = {
      {R"({"success":true,"data":[)" + file + "]}", ""},
      {R"({"success":false,"data":[)" + file + "]}", ""},
      {R"({"success":true})", ""},
      {R"({"success":true,"data":null})", ""},
      {R"({"data":[]})", "missing field `success`"},
      {R"({"success":true,"success":true,"data":[]})", "duplicate field `success`"},
      {R"({"success":true,"data":[],"data":[]})", "duplicate field `data`"},
      {R"({"success":true,"data":[{"id":1}]})", "missing field `repository_id`"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_file_list(c.body);
    EXPECT_EQ(outcome(decoded).substr(0, c.error.size()), c.error) << c.body;
    // An empty expected error matches as a prefix of whatever message came back, so success needs
    // this separate check.
    if (c.error.empty()) {
      EXPECT_TRUE(decoded.has_value()) << c.body;
    }
  }
  auto decoded = decode_file_list(R"({"success":true,"data":[)" + file + "]}");
  ASSERT_TRUE(decoded);
  const ServerFileInfo& info = decoded->data->at(0);
  EXPECT_EQ(info.path, "a.uasset");
  EXPECT_EQ(info.current_revision, 3);
  EXPECT_EQ(info.file_size, -1);
  EXPECT_EQ(info.content_hash, std::nullopt);
}

TEST(WireRecordsTest, FieldRulesTable) {
  const std::string base =
      R"("id":1,"repository_id":2,"path":"p","file_size":0,"is_deleted":false,"created_at":"c","updated_at":"u")";
  struct Case {
    std::string body;
    bool ok;
  };
  // The revision may be absent or null, but a value must be an integer that fits 32 signed bits:
  // 2147483647 passes and 2147483648 fails. Neither 1.0 nor a quoted "1" counts as an integer. The
  // last row lacks `is_deleted`, which is required.
  const Case cases[] = {
      {"{" + base + "}", true},  // no current_revision
      {"{" + base + R"(,"current_revision":null})", true},
      {"{" + base + R"(,"current_revision":2147483647})", true},
      {"{" + base + R"(,"current_revision":2147483648})", false},
      {"{" + base + R"(,"current_revision":1.0})", false},
      {"{" + base + R"(,"current_revision":"1"})", false},
      {R"({"id":1,"repository_id":2,"path":"p","file_size":0,"created_at":"c","updated_at":"u"})",
       false},
  };
  for (const auto& c : cases) {
    auto decoded = json::decode_json<ServerFileInfo>(c.body);
    EXPECT_EQ(decoded.has_value(), c.ok) << c.body << " " << outcome(decoded);
  }
}

TEST(WireRecordsTest, OtherRecordsTable) {
  struct Case {
    std::string body;
    bool ok;
  };
  // The second row gives a file entry as an array, so "a", 3 and 10 are read by position as path,
  // revision and size. `is_delete` may be left out, as in the first row, but an explicit null is
  // refused. The last row lacks `files`.
  const Case history[] = {
      {R"({"success":true,"data":[{"commit_hash":"h","message":"m","author":"a","created_at":"c","files":[{"path":"a","revision_number":1,"file_size":2}]}]})",
       true},
      {R"({"success":true,"data":[{"commit_hash":"h","message":"m","author":"a","created_at":"c","files":[["a",3,10]]}]})",
       true},
      {R"({"success":true,"data":[{"commit_hash":"h","message":"m","author":"a","created_at":"c","files":[{"path":"a","revision_number":1,"file_size":2,"is_delete":null}]}]})",
       false},
      {R"({"success":true,"data":[{"commit_hash":"h","message":"m","author":"a","created_at":"c","files":[{"path":"a","revision_number":1.0,"file_size":2}]}]})",
       false},
      {R"({"success":true,"data":[{"commit_hash":"h","message":"m","author":"a","created_at":"c"}]})",
       false},
  };
  for (const auto& c : history)
    EXPECT_EQ(decode_history(c.body).has_value(), c.ok) << c.body;

  // The two lock replies differ just in the id: the number 5 is refused and the text "5" accepted.
  EXPECT_FALSE(decode_lock_list(
      R"({"success":true,"data":[{"id":5,"file_id":1,"file_path":"p","user_id":2,"username":"u","acquired_at":"a","expires_at":"e"}]})"));
  EXPECT_TRUE(decode_lock_list(
      R"({"success":true,"data":[{"id":"5","file_id":1,"file_path":"p","user_id":2,"username":"u","acquired_at":"a","expires_at":"e"}]})"));
  // A repository given as an array needs its third place filled, even if with null; two elements
  // are too few. The accepted reply has its envelope in array form too.
  EXPECT_FALSE(decode_repo_list(R"({"success":true,"data":[[1,"repo"]]})"));
  EXPECT_TRUE(decode_repo_list(R"([true,[[1,"repo",null]]])"));
  // A count that was not sent stays none and does not turn into 0.
  EXPECT_EQ(decode_count(R"({"success":true})")->data, std::nullopt);
}

// The chunk query's reply must say which hashes the server lacks, although
// only `existing` decides what is uploaded; a reply that fails to decode makes
// the check-in send every chunk.
TEST(WireRecordsTest, ChunkQueryReplyTable) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"success":true,"data":{"existing":["a"],"missing":["b"]}})", ""},
      {R"({"success":true,"data":[["a"],[]]})", ""},
      {R"({"success":true})", ""},
      {R"({"success":true,"data":{"existing":["a"]}})",
       "missing field `missing` at line 1 column 42"},
      {"{\"success\":true,\n\"data\":{\"existing\":[],\"missing\":null}}\n",
       "missing field `missing` at line 3 column 0"},
      {R"({"success":true,"data":[["a"]]})", "missing field `missing` at line 1 column 31"},
      {R"({"success":true,"data":{"existing":[],"missing":[1]}})",
       "invalid type: integer `1`, expected a string at line 1 column 50"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_check_chunks(c.body);
    // Compares text() and not the bare message, so the position is checked as well.
    EXPECT_EQ(decoded ? "" : decoded.error().text(), c.error) << c.body;
  }
  auto decoded = decode_check_chunks(cases[0].body);
  ASSERT_TRUE(decoded && decoded->data);
  EXPECT_EQ(decoded->data->existing, std::vector<std::string>{"a"});
}

TEST(WireRecordsTest, LoginReplyIsReadAtTheTopLevel) {
  auto login = decode_login_response(
      R"({"token":"t","user":{"id":42,"username":"alice","email":null,"role":"admin"},"expires_in":5})");
  ASSERT_TRUE(login);
  // The numeric id 42 becomes the text "42", and the null email becomes none.
  EXPECT_EQ(session_user_from(login->user), (SessionUser{"42", "alice", std::nullopt, "admin"}));
  auto wrapped = decode_login_response(
      R"({"success":true,"data":{"token":"t","user":{"id":1,"username":"a","role":"r"}}})");
  ASSERT_FALSE(wrapped);
  // At the top level `success` and `data` are unknown keys and are passed over, so the token
  // nested inside is not found.
  EXPECT_EQ(wrapped.error().message, "missing field `token`");
  // The user has no `role`, which is required; `email` may be absent, as the next reply shows.
  EXPECT_FALSE(decode_login_response(R"({"token":"t","user":{"id":1,"username":"a"}})"));
  // The password-change flag is the desktop's to act on; a null one is refused.
  EXPECT_TRUE(decode_login_response(
      R"({"token":"t","user":{"id":1,"username":"a","role":"r"},"must_change_password":true})"));
  EXPECT_FALSE(decode_login_response(
      R"({"token":"t","user":{"id":1,"username":"a","role":"r"},"must_change_password":null})"));
}

}  // namespace
}  // namespace quarvane::cli

// The hooks for types with a JSON form of their own: a tagged enum (the
// upload stage of a file) and instants as RFC 3339 text.
#include "json/tagged.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "decode_outcome.h"
#include "json/json.h"
#include "json/time_codec.h"

namespace quarvane::json {
namespace {

// The order of the enumerators is part of the JSON mapping: the codec below turns a variant's
// index straight into a Kind and back, so Kind and kUploadStatusVariants have to change together.
struct FileUploadStatus {
  enum class Kind { kPending, kChunking, kUploading, kReady, kCompleted, kFailed };
  Kind kind = Kind::kPending;
  std::string message;  // kFailed only
  friend bool operator==(const FileUploadStatus&, const FileUploadStatus&) = default;
};

// Entry i names enumerator i, so "Failed" at index 5 pairs with kFailed. The extra true marks the
// one variant that carries a payload.
constexpr std::array<VariantName, 6> kUploadStatusVariants = {
    {{"Pending"}, {"Chunking"}, {"Uploading"}, {"Ready"}, {"Completed"}, {"Failed", true}}};

}  // namespace

// Sits outside the unnamed namespace because a specialization must be in a namespace enclosing its
// template, and ahead of FileUploadState's record so that the status field finds it.
template <>
struct JsonCodec<FileUploadStatus> {
  static bool decode(JsonReader& reader, FileUploadStatus& out) {
    std::size_t index = 0;
    if (!decode_tagged(reader, kUploadStatusVariants, index, [&](JsonReader& payload) {
          return JsonCodec<std::string>::decode(payload, out.message);
        })) {
      return false;
    }
    // Reached only once the whole form has been read, so a failure leaves kind as it was; message,
    // written by the callback, may already have changed.
    out.kind = static_cast<FileUploadStatus::Kind>(index);
    return true;
  }
  static void encode(JsonWriter& writer, const FileUploadStatus& value) {
    const std::string_view name = kUploadStatusVariants[static_cast<std::size_t>(value.kind)].name;
    if (value.kind != FileUploadStatus::Kind::kFailed)
      return encode_unit_variant(writer, name);
    encode_payload_variant(writer, name, [&](JsonWriter& w) { w.string(value.message); });
  }
};

namespace {

struct FileUploadState {
  std::string path;
  std::set<std::string> uploaded_chunks;
  FileUploadStatus status;
};
QUARVANE_JSON_RECORD(FileUploadState, QUARVANE_JSON_FIELD(path),
                     QUARVANE_JSON_FIELD(uploaded_chunks), QUARVANE_JSON_FIELD(status));

struct Stamped {
  common::UtcTime started_at;
  common::UtcTime created_at;
};
QUARVANE_JSON_RECORD(Stamped, QUARVANE_JSON_FIELD(started_at),
                     QUARVANE_JSON_FIELD_WITH(created_at, Rfc3339NumericZeroCodec));

// A good text is decoded and encoded again, so {"Ready":null} comes back in its short form
// "Ready". A second member in the object is refused right after the first: column 13 is the end of
// null.
TEST(TaggedTest, UploadStatusForms) {
  const struct {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {R"("Pending")", R"(ok "Pending")"},
      {R"({"Ready":null})", R"(ok "Ready")"},
      {R"( { "Failed" : "disk full" } )", R"(ok {"Failed":"disk full"})"},
      {R"("Failed")", "invalid type: unit variant, expected newtype variant at line 1 column 8"},
      {R"("Cancelled")",
       "unknown variant `Cancelled`, expected one of `Pending`, `Chunking`, `Uploading`, `Ready`, "
       "`Completed`, `Failed` at line 1 column 11"},
      {R"({"Ready":null,"Pending":null})", "expected value at line 1 column 13"},
      {R"({"Ready":"x"})", "invalid type: string \"x\", expected unit at line 1 column 12"},
      {R"({"Failed":1})", "invalid type: integer `1`, expected a string at line 1 column 11"},
      {R"({"Ready":null)", "EOF while parsing an object at line 1 column 13"},
      {R"(7)", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome<FileUploadStatus>(c.text), c.expected) << c.text;
}

// The set turns h2,h1,h2 into h1,h2. Here the bare "Failed" is reported at column 51, the brace
// just after it; alone, with nothing following, it gives column 8, its own end.
TEST(TaggedTest, InsideARecord) {
  EXPECT_EQ(outcome<FileUploadState>(
                R"({"path":"a","uploaded_chunks":["h2","h1","h2"],"status":{"Failed":"x"}})"),
            R"(ok {"path":"a","uploaded_chunks":["h1","h2"],"status":{"Failed":"x"}})");
  EXPECT_EQ(outcome<FileUploadState>(R"({"path":"a","uploaded_chunks":[],"status":"Failed"})"),
            "invalid type: unit variant, expected newtype variant at line 1 column 51");
}

// 12:00 at +02:00 is 10:00 UTC. The fields write a zero offset differently: Z by default, +00:00
// through Rfc3339NumericZeroCodec. The first bad field ends the reading, so the empty created_at
// goes unreported.
TEST(TaggedTest, InstantsAsRfc3339Text) {
  EXPECT_EQ(
      outcome<Stamped>(
          R"({"started_at":"2024-05-01T10:00:00.005Z","created_at":"2024-05-01T12:00:00+02:00"})"),
      R"(ok {"started_at":"2024-05-01T10:00:00.005Z","created_at":"2024-05-01T10:00:00+00:00"})");
  EXPECT_EQ(outcome<Stamped>(R"({"started_at":"2024-05-01","created_at":""})"),
            "premature end of input at line 1 column 26");
  EXPECT_EQ(outcome<Stamped>(R"({"started_at":5})"),
            "invalid type: integer `5`, expected a string at line 1 column 15");
}

}  // namespace
}  // namespace quarvane::json

// Server reply bodies: the strict reader, a tree of any document, and the
// record decoders of a file listing and a login reply.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "json/api_envelope.h"
#include "json/json.h"
#include "json/value.h"
#include "records/auth_records.h"
#include "records/file_records.h"

using namespace quarvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);

  auto listing =
      json::decode_json<json::ApiDataResponse<std::vector<records::ServerFileInfo>>>(text);
  if (listing && listing->data) {
    auto again =
        json::decode_json<std::vector<records::ServerFileInfo>>(json::encode_json(*listing->data));
    fuzz::require(again.has_value(), "an encoded listing decodes");
  }
  auto login = json::decode_json<json::ApiDataResponse<records::LoginResponse>>(text);
  if (login && login->data) {
    auto again = json::decode_json<records::LoginResponse>(json::encode_json(*login->data));
    fuzz::require(again.has_value(), "an encoded login reply decodes");
  }

  // What the writer gives for a tree the reader took must read back as it.
  if (auto tree = json::parse_json(text)) {
    auto again = json::parse_json(json::to_json(*tree));
    fuzz::require(again.has_value() && *again == *tree, "compact form reads back the same");
    auto pretty = json::parse_json(json::to_json_pretty(*tree));
    fuzz::require(pretty.has_value() && *pretty == *tree, "pretty form reads back the same");
  }
  (void)json::parse_json_ordered(text);
  return 0;
}

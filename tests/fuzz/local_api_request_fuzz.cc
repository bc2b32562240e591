// The loopback endpoint's checks of a request head: the input is a method
// line, a target line, then header lines ("Name: value"). A path let
// through holds no segment the transport or the server could fold out of
// "/api/", a commit names one repository, the relayed headers are the
// received ones in order less the hop-by-hop and endpoint-only ones, and the
// token check passes exactly the token.
#include <algorithm>
#include <string>

#include "desktop/local_api/request_checks.h"
#include "fuzz_input.h"

using namespace quarvane;
using desktop::HeaderList;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::string_view next_line(std::string_view& text) {
  std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  const std::string_view method = next_line(rest);
  const std::string_view target = next_line(rest);
  HeaderList headers;
  while (!rest.empty()) {
    std::string_view line = next_line(rest);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ')
      value.remove_prefix(1);
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }

  const std::string_view path = desktop::target_path(target);
  fuzz::require(path.find('?') == std::string_view::npos, "the path ends at the query");
  if (desktop::check_relay_path(path) == desktop::RelayPath::kAllowed) {
    fuzz::require(path.find('\\') == std::string_view::npos, "no backslash is relayed");
    std::string wrapped = std::string(path) + "/";
    fuzz::require(
        wrapped.find("/../") == std::string::npos && wrapped.find("/./") == std::string::npos,
        "no dot segment is relayed");
    fuzz::require(!lower(wrapped).starts_with("/api/auth/"), "the sign-in routes are not relayed");
  }
  if (auto repo = desktop::commit_repo_from_path(method, path))
    fuzz::require(repo->find('/') == std::string::npos, "a commit names one repository");

  const HeaderList forwarded = desktop::forwarded_request_headers(headers);
  auto position = headers.begin();
  for (const auto& header : forwarded) {
    const std::string name = lower(header.first);
    fuzz::require(name != "authorization" && name != "host" && name != "x-local-token" &&
                      name != "connection" && name != "transfer-encoding" &&
                      name != "content-length",
                  "no endpoint-only, hop-by-hop or framing header is relayed");
    position = std::find(position, headers.end(), header);
    fuzz::require(position != headers.end(), "relayed headers keep their order");
    ++position;
  }
  desktop::passed_reply_headers(headers);

  if (auto account = desktop::read_account_header(headers); account && *account)
    fuzz::require(desktop::read_account_header({{"X-Quarvane-Account", **account}}).has_value(),
                  "an accepted account key reads again");
  const bool printable = std::all_of(target.begin(), target.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
  });
  fuzz::require(desktop::check_local_token(target, target) == printable,
                "a token passes itself when it can be sent at all");
  fuzz::require(!desktop::check_local_token(method, target) || method == target || target.empty(),
                "only the token passes");
  return 0;
}

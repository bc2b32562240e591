// The updater's signature check over any key file, signature file and
// downloaded bytes. The input is a flag byte, the public-key file, a NUL, the
// signature file, a NUL, then the message. Each file is given as its text,
// which the target encodes in Base64 as the updater receives it, or (flag
// bits 0 and 1) as the received Base64 itself.
//
// A refusal is always one of the updater's own texts. An accepted signature
// is bound to its message, its key and its trusted comment: changing any of
// them is refused. Its untrusted comments are not signed: replacing them
// changes nothing.
#include <array>
#include <optional>
#include <string>

#include "common/base64.h"
#include "desktop/shell/minisign.h"
#include "fuzz_input.h"

using namespace quarvane;

namespace {

struct Case {
  std::string key_text;        // decoded, when the target encodes it
  std::string signature_text;  // likewise
  bool key_encoded = false;    // the input already holds the Base64
  bool signature_encoded = false;
  std::string message;

  std::string key() const { return key_encoded ? key_text : common::base64_encode(key_text); }
  std::string signature() const {
    return signature_encoded ? signature_text : common::base64_encode(signature_text);
  }
  bool accepted() const {
    return desktop::verify_minisign(message, signature(), key()).has_value();
  }
};

std::optional<Case> read_case(std::string_view input) {
  if (input.empty())
    return std::nullopt;
  Case c;
  const auto flags = static_cast<unsigned char>(input.front());
  input.remove_prefix(1);
  std::size_t key_end = input.find('\0');
  if (key_end == std::string_view::npos)
    return std::nullopt;
  std::size_t signature_end = input.find('\0', key_end + 1);
  if (signature_end == std::string_view::npos)
    return std::nullopt;
  c.key_text = input.substr(0, key_end);
  c.signature_text = input.substr(key_end + 1, signature_end - key_end - 1);
  c.message = input.substr(signature_end + 1);
  c.signature_encoded = (flags & 1) != 0;
  c.key_encoded = (flags & 2) != 0;
  return c;
}

// Where line `n` (from 0) of `text` starts, counting lines as the files are
// read: split at each "\n".
std::optional<std::size_t> line_start(const std::string& text, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = text.find('\n', at);
    if (at == std::string::npos)
      return std::nullopt;
    ++at;
  }
  return at;
}

std::size_t line_end(const std::string& text, std::size_t start) {
  std::size_t end = text.find('\n', start);
  if (end == std::string::npos)
    end = text.size();
  if (end > start && text[end - 1] == '\r')
    --end;
  return end;
}

std::string with_line(const std::string& text, std::size_t start, std::string_view line) {
  return text.substr(0, start) + std::string(line) + text.substr(line_end(text, start));
}

bool is_own_text(const std::string& error) {
  constexpr std::array<std::string_view, 6> kTexts = {
      "Invalid update public key: ",
      "Invalid update signature: ",
      "The update was signed with another key than this program trusts (key id mismatch)",
      "The update's signature does not verify: it was not signed by the trusted key",
      "The update's trusted comment does not verify",
      "Cannot initialise the signature library",
  };
  for (std::string_view text : kTexts) {
    if (error.starts_with(text))
      return true;
  }
  return false;
}

// The accepted key with one byte of its Ed25519 key changed, where the key
// line decodes as a whole key.
std::optional<std::string> other_key_text(const std::string& text) {
  auto start = line_start(text, 1);
  if (!start)
    return std::nullopt;
  std::string_view line = std::string_view(text).substr(*start, line_end(text, *start) - *start);
  auto bytes = common::base64_decode(line);
  if (!bytes || bytes->size() != 42)
    return std::nullopt;
  bytes->back() ^= 0x01;
  return with_line(text, *start, common::base64_encode(std::span<const std::uint8_t>(*bytes)));
}

void check_accepted(const Case& accepted) {
  Case changed = accepted;
  if (changed.message.empty())
    changed.message = "x";
  else
    changed.message.back() = static_cast<char>(changed.message.back() ^ 0x01);
  fuzz::require(!changed.accepted(), "a changed message is refused");
  changed.message = accepted.message + "x";
  fuzz::require(!changed.accepted(), "a longer message is refused");

  if (!accepted.key_encoded) {
    if (auto other = other_key_text(accepted.key_text)) {
      Case with_other_key = accepted;
      with_other_key.key_text = *other;
      fuzz::require(!with_other_key.accepted(), "another key with the same id is refused");
    }
    Case relabelled = accepted;
    relabelled.key_text = with_line(accepted.key_text, 0, "untrusted comment: relabelled");
    fuzz::require(relabelled.accepted(), "the key's untrusted comment is not signed");
  }

  if (!accepted.signature_encoded) {
    // Line 2 holds the trusted comment; any change to its text is refused.
    if (auto start = line_start(accepted.signature_text, 2)) {
      Case altered = accepted;
      constexpr std::string_view kTrusted = "trusted comment: ";
      altered.signature_text.insert(*start + kTrusted.size(), "x");
      fuzz::require(!altered.accepted(), "an altered trusted comment is refused");
    }
    Case relabelled = accepted;
    relabelled.signature_text =
        with_line(accepted.signature_text, 0, "untrusted comment: relabelled");
    fuzz::require(relabelled.accepted(), "the signature's untrusted comment is not signed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<Case> c = read_case(fuzz::as_text(data, size));
  if (!c)
    return 0;
  auto verified = desktop::verify_minisign(c->message, c->signature(), c->key());
  if (!verified) {
    fuzz::require(is_own_text(verified.error()), "a refusal is one of the updater's texts");
    return 0;
  }
  check_accepted(*c);
  return 0;
}

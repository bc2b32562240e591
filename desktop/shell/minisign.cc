/*
 * Checks an update's minisign signature in stages, each ending with its own error text. The key
 * and signature files are unwrapped from Base64, split into lines, and their binary lines decoded
 * and checked for size and algorithm, so that the fixed offsets used later stay in range. Then the
 * key ids are compared, the signature over the message is verified, and last the global signature
 * over the trusted comment.
 */
#include "desktop/shell/minisign.h"

#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

#include "common/base64.h"

namespace quarvane::desktop {

namespace {

using Bytes = std::vector<std::uint8_t>;

std::optional<std::string> decode_text(std::string_view b64) {
  auto bytes = common::base64_decode(b64);
  if (!bytes)
    return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final newline adds no empty line, but empty lines in between are kept, so the line numbers
  // used below hold their meaning.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::optional<Bytes> decode_line(const std::string& line) {
  return common::base64_decode(line);
}

}  // namespace

std::expected<void, std::string> verify_minisign(std::string_view message,
                                                 std::string_view signature_base64,
                                                 std::string_view public_key_base64) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0)
    return std::unexpected("Cannot initialise the signature library");

  auto key_text = decode_text(public_key_base64);
  if (!key_text)
    return std::unexpected("Invalid update public key: not Base64");
  auto key_lines = lines_of(*key_text);
  if (key_lines.size() < 2)
    return std::unexpected("Invalid update public key: expected two lines");
  auto key = decode_line(key_lines[1]);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of Ed25519 public key.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') {
    return std::unexpected("Invalid update public key: not an Ed25519 minisign key");
  }

  auto sig_text = decode_text(signature_base64);
  if (!sig_text)
    return std::unexpected("Invalid update signature: not Base64");
  auto sig_lines = lines_of(*sig_text);
  if (sig_lines.size() < 4)
    return std::unexpected("Invalid update signature: expected four lines");
  auto sig = decode_line(sig_lines[1]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. "Ed" signs the message itself,
  // "ED" its digest.
  if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D')) {
    return std::unexpected("Invalid update signature: not an Ed25519 minisign signature");
  }
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!sig_lines[2].starts_with(kTrusted))
    return std::unexpected("Invalid update signature: no trusted comment");
  auto global = decode_line(sig_lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return std::unexpected("Invalid update signature: bad trusted-comment signature");
  }

  // The id only selects a clearer error for a different key; the proof is in the verification
  // below.
  if (std::memcmp(sig->data() + 2, key->data() + 2, 8) != 0) {
    return std::unexpected(
        "The update was signed with another key than this program trusts (key id mismatch)");
  }
  const std::uint8_t* pk = key->data() + 10;
  const std::uint8_t* signature = sig->data() + 10;

  Bytes signed_bytes(message.begin(), message.end());
  if ((*sig)[1] == 'D') {
    // This replaces the copy of the message with room for the 64-byte digest; the hash reads from
    // `message`, so nothing it needs is overwritten.
    signed_bytes.assign(crypto_generichash_BYTES_MAX, 0);
    crypto_generichash(signed_bytes.data(), signed_bytes.size(),
                       reinterpret_cast<const std::uint8_t*>(message.data()), message.size(),
                       nullptr, 0);
  }
  if (crypto_sign_verify_detached(signature, signed_bytes.data(), signed_bytes.size(), pk) != 0) {
    return std::unexpected(
        "The update's signature does not verify: it was not signed by the trusted key");
  }
  // The global signature covers the 64 signature bytes followed by the comment text without its
  // "trusted comment: " prefix. This ties the comment to this one signature, so it cannot be moved
  // to another.
  Bytes global_message(signature, signature + crypto_sign_BYTES);
  std::string_view comment = std::string_view(sig_lines[2]).substr(kTrusted.size());
  global_message.insert(global_message.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), global_message.data(), global_message.size(),
                                  pk) != 0) {
    return std::unexpected("The update's trusted comment does not verify");
  }
  return {};
}

}  // namespace quarvane::desktop

// Checking a minisign signature (Ed25519 through libsodium) as the updater
// receives it: the public key and the signature each as the Base64 text of
// the whole minisign file (comment line, then the key or signature line; a
// signature file adds the trusted comment and its global signature).
#ifndef QUARVANE_DESKTOP_SHELL_MINISIGN_H_
#define QUARVANE_DESKTOP_SHELL_MINISIGN_H_

#include <expected>
#include <string>
#include <string_view>

namespace quarvane::desktop {

// Succeeds only when the signature was made by that key over exactly
// `message` and its trusted comment is intact. Both algorithms are taken:
// "Ed" (the message itself) and "ED" (its BLAKE2b-512 digest).
std::expected<void, std::string> verify_minisign(std::string_view message,
                                                 std::string_view signature_base64,
                                                 std::string_view public_key_base64);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_MINISIGN_H_

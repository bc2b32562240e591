/*
 * Pins down the strings a CommandError yields: its display text, its code, its quoted debug form
 * and its JSON object. A table drives one error per variant through all four. The later tests
 * compare whole serialized objects, escaping, the conversion from an I/O error and the joining of
 * cause chains. Expectations are exact literals, so a change of wording, punctuation or key order
 * fails here.
 */
#include "desktop/net/command_error.h"

#include <gtest/gtest.h>

namespace quarvane::desktop {
namespace {

using Kind = CommandError::Kind;

// `display` and `code` are each checked twice, against the accessor and against the JSON field, so
// the two cannot drift apart.
struct Case {
  CommandError error;
  std::string display;
  std::string code;
  std::string debug;
};

TEST(CommandErrorTest, EveryVariantHasItsTextCodeAndDiagnosticForm) {
  // The empty file error shows that an empty detail keeps the prefix with its colon and blank, and
  // prints as a pair of quotes in the debug form. The reauth row carries two named fields, hence
  // braces instead of parentheses.
  const Case cases[] = {
      {CommandError::not_authenticated(), "Not authenticated", "NOT_AUTHENTICATED",
       "NotAuthenticated"},
      {CommandError::authentication_failed("bad"), "Authentication failed: bad", "AUTH_FAILED",
       "AuthenticationFailed(\"bad\")"},
      {CommandError::network_error("x"), "Network error: x", "NETWORK_ERROR",
       "NetworkError(\"x\")"},
      {CommandError::server_error("x"), "Server error: x", "SERVER_ERROR", "ServerError(\"x\")"},
      {CommandError::invalid_response("x"), "Invalid response: x", "INVALID_RESPONSE",
       "InvalidResponse(\"x\")"},
      {CommandError::file_error(""), "File error: ", "FILE_ERROR", "FileError(\"\")"},
      {CommandError::invalid_path("x"), "Invalid path: x", "INVALID_PATH", "InvalidPath(\"x\")"},
      {CommandError::config_error("x"), "Configuration error: x", "CONFIG_ERROR",
       "ConfigError(\"x\")"},
      {CommandError::repository_not_found("x"), "Repository not found: x", "REPO_NOT_FOUND",
       "RepositoryNotFound(\"x\")"},
      {CommandError::lock_error("x"), "Lock error: x", "LOCK_ERROR", "LockError(\"x\")"},
      {CommandError::permission_denied("x"), "Permission denied: x", "PERMISSION_DENIED",
       "PermissionDenied(\"x\")"},
      {CommandError::internal_error("x"), "Internal error: x", "INTERNAL_ERROR",
       "InternalError(\"x\")"},
      {CommandError::operation_cancelled("Upload cancelled by user"),
       "Operation cancelled: Upload cancelled by user", "CANCELLED",
       "OperationCancelled(\"Upload cancelled by user\")"},
      {CommandError::workspace_folder_missing("C:/w"), "Workspace folder is missing: C:/w",
       "WORKSPACE_FOLDER_MISSING", "WorkspaceFolderMissing(\"C:/w\")"},
      {CommandError::account_reauth_required("https://vc.example", "ana"),
       "Account 'ana' on https://vc.example must sign in again", "ACCOUNT_REAUTH_REQUIRED",
       "AccountReauthRequired { server_url: \"https://vc.example\", username: \"ana\" }"},
  };
  for (const Case& c : cases) {
    // All rows run through the same lines, so the trace tells which one failed.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.error.display_text(), c.display);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.debug_string(), c.debug);
    json::JsonValue object = command_error_to_json(c.error);
    EXPECT_EQ(*object.find("error"), json::JsonValue(c.display));
    EXPECT_EQ(*object.find("code"), json::JsonValue(c.code));
  }
}

TEST(CommandErrorTest, NotAuthenticatedObjectHasOnlyCodeThenError) {
  // Comparing the whole text also proves what is absent: no server_url or username key.
  EXPECT_EQ(json::to_json(command_error_to_json(CommandError::not_authenticated())),
            R"({"code":"NOT_AUTHENTICATED","error":"Not authenticated"})");
}

TEST(CommandErrorTest, ReauthObjectCarriesServerAndUserInKeyOrder) {
  json::JsonValue object =
      command_error_to_json(CommandError::account_reauth_required("https://h:8443", "bo"));
  EXPECT_EQ(
      json::to_json(object),
      R"({"code":"ACCOUNT_REAUTH_REQUIRED","error":"Account 'bo' on https://h:8443 must sign in again",)"
      R"("server_url":"https://h:8443","username":"bo"})");
}

TEST(CommandErrorTest, SpecialCharactersAreEscapedOnlyInTheObjectText) {
  // The detail is seven characters: a, quote, b, backslash, c, newline, d. The display text keeps
  // them raw, while the JSON and the debug form write the three special ones as two-character
  // escapes.
  CommandError error = CommandError::lock_error("a\"b\\c\nd");
  EXPECT_EQ(error.display_text(), "Lock error: a\"b\\c\nd");
  EXPECT_EQ(json::to_json(command_error_to_json(error)),
            R"({"code":"LOCK_ERROR","error":"Lock error: a\"b\\c\nd"})");
  EXPECT_EQ(error.debug_string(), R"(LockError("a\"b\\c\nd"))");
}

TEST(CommandErrorTest, IoFailureBecomesFileErrorWithTheSystemText) {
  // The context "open /x" does not reach the display text; only the system's message for ENOENT
  // does.
  common::IoError io = common::IoError::from_errno("open /x", ENOENT);
  CommandError error = CommandError::from_io(io);
  EXPECT_EQ(error.kind(), Kind::kFileError);
  EXPECT_EQ(error.display_text(), "File error: No such file or directory");
}

TEST(CommandErrorTest, ErrorChainJoinsCausesInOrder) {
  const std::string causes[] = {"connect", "refused"};
  EXPECT_EQ(join_error_chain("error sending request", causes),
            "error sending request: connect: refused");
  // Without causes no separator is added.
  EXPECT_EQ(join_error_chain("plain", {}), "plain");
}

}  // namespace
}  // namespace quarvane::desktop

/*
 * Signs a user in and out, and keeps the session token in the system credential store and the
 * default server and user in the configuration file. Login settles the address and the password
 * first, then signs in, stores the token and records the defaults. Logout reads those defaults
 * back to learn which token to remove, so both sides must use the same server and user name as the
 * key. Problems with keeping state are often only warnings, while a failed sign-in ends the
 * command.
 */
#include "cli/commands/login_commands.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/api/api_client.h"
#include "cli/commands/command_support.h"
#include "cli/output/output.h"
#include "cli/session/session.h"
#include "cli/session/user_config.h"
#include "cli/trust/first_contact.h"
#include "cli/trust/pinned_verifier.h"
#include "cli/trust/refused_certificate.h"
#include "common/credential_store.h"

namespace quarvane::cli {

namespace fs = std::filesystem;

namespace {

CliError password_error(std::string_view reason) {
  return CliError::other("Failed to read password: " + std::string(reason));
}

// write() may accept only part of the text: if it takes 4 of the 10 bytes of the prompt, the loop
// goes on with the remaining 6. An interrupted call is repeated, and any other error returns with
// errno still set for the caller.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Talks to the controlling terminal directly, so the prompt works even when standard input or
// output is redirected. Without such a terminal the open fails and so does the prompt.
CliResult<std::string> prompt_password() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(password_error(std::strerror(errno)));
  if (!write_all(fd, "Password: ")) {
    // close() may overwrite errno, so the reason is saved first.
    int saved = errno;
    ::close(fd);
    return std::unexpected(password_error(std::strerror(saved)));
  }
  termios original{};
  bool have_termios = ::tcgetattr(fd, &original) == 0;
  if (have_termios) {
    // Echo is turned off on a copy, so that original can be put back unchanged. ECHONL still shows
    // the newline, and TCSAFLUSH drops input typed before the switch.
    termios quiet = original;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::string line;
  bool ended = false;
  // Errors are only noted inside the loop, so every way out of it passes through the code that
  // restores the terminal and closes it. The saved number also survives those calls, which may
  // change errno.
  int failure = 0;
  while (true) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      failure = errno;
      break;
    }
    if (n == 0)
      break;
    if (c == '\n') {
      ended = true;
      break;
    }
    line.push_back(c);
  }
  if (have_termios)
    ::tcsetattr(fd, TCSAFLUSH, &original);
  ::close(fd);
  if (failure != 0)
    return std::unexpected(password_error(std::strerror(failure)));
  // Input that ends before a newline is an error and not a shorter password. Pressing Enter alone
  // does return an empty password.
  if (!ended)
    return std::unexpected(password_error("unexpected end of input"));
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  std::fputc('\n', stdout);
  return line;
}

namespace {

// The option wins over the environment variable, and the variable over the prompt. An empty
// variable counts as unset, whereas an empty --password is used as given.
CliResult<std::string> choose_password(const LoginArgs& args) {
  if (args.password) {
    print_err("WARNING: passing a password with --password exposes it in the process list.");
    print_err("Prefer the interactive prompt or the QUARVANE_PASSWORD environment variable.");
    return *args.password;
  }
  if (const char* value = std::getenv(kPasswordVariable); value != nullptr && *value != '\0') {
    return std::string(value);
  }
  return prompt_password();
}

// Tries to log in and fills token only on success. A failure without a certificate verdict goes
// straight back to the caller, a server without a pin leads to the trust question and one more
// attempt, and any other verdict is explained and refused.
CliResult<SessionUser> sign_in(const LoginArgs& args, const std::string& password,
                               std::string& token) {
  ApiClient client = build_pinned_client(args.server_url);
  auto user = client.login(args.username, password);
  if (user) {
    token = client.token().value_or("");
    return user;
  }
  // Only the certificate check's own verdict counts: a server's error text
  // that merely reads like one must not raise the trust prompt.
  const std::optional<PinFailure> pin = client.last_pin_failure();
  if (!pin)
    return user;
  if (pin->kind == PinFailure::Kind::kNoPin) {
    print_err("");
    print_err("This is the first time you connect to this server.");
    if (auto trusted = trust_server_flow(args.server_url, false, false); !trusted) {
      return std::unexpected(trusted.error());
    }
    // The second attempt uses a new client built after the trust step. Its result is final, so a
    // second failure does not raise the question again.
    ApiClient retry = build_pinned_client(args.server_url);
    auto second = retry.login(args.username, password);
    if (second)
      token = retry.token().value_or("");
    return second;
  }
  // Flushed first so that earlier output is not left to appear after the warning on stderr.
  std::fflush(stdout);
  std::fputs(identity_changed_text(*pin).c_str(), stderr);
  print_err("Run `quarvane mistrust " + args.server_url + "` then re-run `quarvane login` if you");
  print_err("intend to accept the new identity. Aborting for safety.");
  return user;
}

// Records the server and user as defaults in config.toml, keeping every
// other key. A file that is not TOML is left alone.
CliResult<void> save_defaults(std::string_view server_url, std::string_view username) {
  std::optional<fs::path> file = user_config_path();
  if (!file)
    return std::unexpected(CliError::config("Cannot determine config dir"));
  auto written = user_config::write_shared_keys(
      *file, SharedConfig{std::string(server_url), std::string(username)});
  if (!written)
    return std::unexpected(CliError::io(written.error()));
  // False means that the file was left as it was. That earns only a warning, because the user is
  // already signed in by now.
  if (!*written) {
    print_err("Warning: " + file->string() +
              " is not valid TOML; the default server and user were not saved");
  }
  return {};
}

}  // namespace

CliResult<void> run_login(const LoginArgs& args) {
  // Checked before the password is asked for, so nothing secret is collected for an address that
  // will be refused.
  if (auto refused = refuse_plain_http(args.server_url); !refused)
    return refused;
  auto password = choose_password(args);
  if (!password)
    return std::unexpected(password.error());
  std::string token;
  auto user = sign_in(args, *password, token);
  if (!user)
    return std::unexpected(user.error());

  auto store = common::make_system_credential_store();
  // The user name comes from the server's reply, not from what was typed, and save_defaults gets
  // the same one. Logout looks the token up by those defaults, so the two must agree.
  if (auto stored = store_token(*store, args.server_url, user->username, token); !stored) {
    print_err("Warning: " + stored.error().message() +
              "; the session was not kept, so later commands will ask you to log in again");
  }
  if (auto saved = save_defaults(args.server_url, user->username); !saved) {
    return std::unexpected(saved.error());
  }
  if (args.json) {
    print_pretty_json(*user);
  } else {
    print_out("Logged in as " + user->username + " (" + user->role + ")");
  }
  return {};
}

// Removes the stored token whether or not the server can be reached. It fails only when the
// configuration is damaged and does not name both a server and a user.
CliResult<void> run_logout(const LogoutArgs& args) {
  auto store = common::make_system_credential_store();
  // A damaged config.toml must not read as "no session": the token it
  // would name stays in the store and keeps signing commands in.
  UserConfigReading config = read_user_config();
  const SharedConfig& defaults = config.defaults;
  const bool named = !defaults.default_server_url.empty() && !defaults.default_username.empty();
  if (config.damage) {
    const std::string file = user_config_path().value_or("config.toml").string();
    if (!named) {
      return std::unexpected(CliError::other(
          file + " is damaged (" + *config.damage +
          ") and names no default server and user, so the stored session to remove is "
          "unknown; repair or remove the file, log in again, then log out"));
    }
    print_err("Warning: " + file + " is damaged (" + *config.damage +
              "); logging out the default user its intact lines name");
  }
  std::string message;
  // Starts out as a failure, so that with no named defaults the code falls through to the branch
  // for a missing session.
  CliResult<Session> session = std::unexpected(CliError::not_authenticated());
  if (named)
    session = open_session(defaults.default_server_url, defaults.default_username);
  if (session) {
    // The stored token goes before the server is told, so a failed request cannot leave it behind.
    // The request relies on the client's own token, and its outcome does not change the message.
    delete_stored_token(*store, session->api.base_url(), session->user.username);
    if (session->api.token()) {
      HttpRequest request;
      request.method = "POST";
      request.url = "/api/auth/logout";
      (void)session->api.send(std::move(request));
    }
    message = "Logged out (" + session->user.username + ")";
  } else {
    // The session could not be validated (server unreachable, certificate
    // refused, ...): the token kept here is still a secret on this machine,
    // so it goes all the same, and the user is told the server was not told.
    bool had_token =
        named && read_stored_token(*store, defaults.default_server_url, defaults.default_username)
                     .has_value();
    // Tells a token that was really removed from a logout with nothing to do. Both count as
    // success, so logging out twice is no error.
    if (had_token) {
      delete_stored_token(*store, defaults.default_server_url, defaults.default_username);
      message = "Logged out (" + defaults.default_username +
                ") locally; the server could not be told (" + session.error().message() + ")";
    } else {
      message = "Already logged out";
    }
  }
  if (args.json) {
    print_success_line(message);
  } else {
    print_out(message);
  }
  return {};
}

}  // namespace quarvane::cli

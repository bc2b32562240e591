/*
 * Builds the command-line grammar with CLI11 and turns an argument list into one filled argument
 * struct or an exit status. parse_cli makes a Cli, has build_cli_command tie a fresh App to it,
 * and runs the parse. CLI11 writes the values into the shared Bindings, then the chosen
 * subcommand's callback copies its struct into the Cli. The help commands leave by exception
 * instead: they print their text and throw, and parse_cli maps what it catches to status 0 or 2.
 * The App keeps references to the Cli, so the Cli must outlive it.
 */
#include "cli/app/cli_definition.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace quarvane::cli {
namespace {

constexpr const char* kLoginUrlHelp = "Server URL (e.g. https://vcs.example.com)";
constexpr const char* kTrustUrlHelp = "Server URL (e.g. https://vcs.example.com:8443)";
constexpr const char* kCheckoutPathsFileHelp =
    "Read additional file paths (one per line) from a file, so a large batch does not hit the "
    "OS command-line length limit";

// The values every subcommand binds to live here, owned by the App through
// its final callback, so the definition is self-contained.
struct Bindings {
  LoginArgs login;
  LogoutArgs logout;
  ReposArgs repos;
  CloneArgs clone;
  InfoArgs info;
  StatusArgs status;
  CheckoutArgs checkout;
  CheckinArgs checkin;
  RevertArgs revert;
  SyncArgs sync;
  LogArgs log;
  ContentArgs content;
  LockListArgs lock_list;
  LockReleaseArgs lock_release;
  LockHeartbeatArgs lock_heartbeat;
  TrustArgs trust;
  MistrustArgs mistrust;
  TrustedArgs trusted;
  // Shared by the root `help` and by `lock help`; one run reaches at most one of them, so their
  // words do not mix.
  std::vector<std::string> help_topic;
};

// Every option and flag may be given once; a repeat is an argument error.
CLI::Option* once(CLI::Option* option) {
  // CLI11 by default lets a flag repeat, so without this policy `--json --json` would pass. It
  // also refuses `-m a -m b`.
  return option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

void add_json(CLI::App* command, bool& json) {
  once(command->add_flag("--json", json));
}

CLI::Option* add_text(CLI::App* command, const std::string& names, std::string& value,
                      const std::string& value_name, const std::string& help) {
  // The type name is just the label shown in the help text. The Option is returned so that callers
  // can chain required().
  return once(command->add_option(names, value, help))->type_name(value_name);
}

CLI::Option* add_text(CLI::App* command, const std::string& names,
                      std::optional<std::string>& value, const std::string& value_name,
                      const std::string& help) {
  // When the option is absent the optional stays empty, so a command can tell a missing value from
  // an empty one.
  return once(command->add_option(names, value, help))->type_name(value_name);
}

void add_paths(CLI::App* command, std::vector<std::string>& paths, const std::string& help) {
  // Once given, it takes one or more words, -1 meaning no upper bound. The positional itself is
  // not required, so `status` alone parses with an empty vector. It bypasses once() because
  // several values are the normal case.
  command->add_option("paths", paths, help)->type_name("PATHS")->expected(1, -1);
}

void add_flag(CLI::App* command, const std::string& names, bool& value, const std::string& help) {
  once(command->add_flag(names, value, help));
}

// CLI11 runs the callback after the options are stored, so the copy into `out` has the final
// values, and the type Args selects the variant alternative. Both objects are captured by
// reference and must live as long as the App.
template <class Args>
CLI::App* subcommand(CLI::App& parent, const std::string& name, const std::string& help, Args& args,
                     Cli& out) {
  CLI::App* command = parent.add_subcommand(name, help);
  command->callback([&args, &out] { out = args; });
  return command;
}

void define_workspace_commands(CLI::App& app, Bindings& b, Cli& out) {
  CLI::App* login = subcommand(app, "login", "Authenticate with a Quarvane server", b.login, out);
  // A name without dashes makes a positional argument; names with dashes, as in the next line,
  // make one option with a short and a long form.
  add_text(login, "server_url", b.login.server_url, "SERVER_URL", kLoginUrlHelp)->required();
  add_text(login, "-u,--username", b.login.username, "USERNAME", "Username")->required();
  // Not required, unlike the two values above: a login without it parses and hands the command an
  // empty optional.
  add_text(login, "-p,--password", b.login.password, "PASSWORD",
           "Password (insecure: exposed in the process list). Prefer the interactive prompt or "
           "the QUARVANE_PASSWORD env var");
  add_json(login, b.login.json);

  add_json(subcommand(app, "logout", "Clear stored credentials", b.logout, out), b.logout.json);
  add_json(subcommand(app, "repos", "List available repositories", b.repos, out), b.repos.json);

  CLI::App* clone = subcommand(app, "clone", "Clone a repository", b.clone, out);
  add_text(clone, "repo", b.clone.repo, "REPO", "Repository name or ID")->required();
  add_text(clone, "path", b.clone.path, "PATH", "Local directory (defaults to repo name)");
  add_json(clone, b.clone.json);

  add_json(subcommand(app, "info", "Show workspace and user info", b.info, out), b.info.json);

  CLI::App* status =
      subcommand(app, "status", "Show file status (modified, new, deleted, locked)", b.status, out);
  add_paths(status, b.status.paths, "Paths to filter (optional)");
  add_json(status, b.status.json);

  CLI::App* checkout = subcommand(app, "checkout", "Check out files (acquire locks, make writable)",
                                  b.checkout, out);
  add_paths(checkout, b.checkout.paths, "File paths to check out");
  add_text(checkout, "--paths-file", b.checkout.paths_file, "PATHS_FILE", kCheckoutPathsFileHelp);
  add_flag(checkout, "-f,--force", b.checkout.force,
           "Force checkout (steal locks from other users)");
  add_flag(checkout, "--add", b.checkout.add,
           "Allow checking out paths that do not exist locally yet (new files)");
  add_json(checkout, b.checkout.json);

  CLI::App* checkin =
      subcommand(app, "checkin", "Check in files (upload and commit)", b.checkin, out);
  // The grammar demands none of paths, --paths-file or --all, so a checkin with just a message
  // parses and the command receives an empty selection. The message is required: `checkin --all`
  // alone ends with status 2.
  add_paths(checkin, b.checkin.paths, "File paths to check in");
  add_text(checkin, "--paths-file", b.checkin.paths_file, "PATHS_FILE",
           "Read additional file paths (one per line) from a file, so a large changelist does not "
           "hit the OS command-line length limit");
  add_text(checkin, "-m,--message", b.checkin.message, "MESSAGE", "Commit message")->required();
  add_flag(checkin, "-a,--all", b.checkin.all, "Check in all modified files");
  add_json(checkin, b.checkin.json);

  CLI::App* revert =
      subcommand(app, "revert", "Revert files to server version and release locks", b.revert, out);
  add_paths(revert, b.revert.paths, "File paths to revert");
  add_text(revert, "--paths-file", b.revert.paths_file, "PATHS_FILE", kCheckoutPathsFileHelp);
  add_json(revert, b.revert.json);

  CLI::App* sync = subcommand(app, "sync", "Download latest changes from server", b.sync, out);
  add_flag(sync, "-f,--force", b.sync.force, "Force full sync (re-download everything)");
  add_json(sync, b.sync.json);
}

void define_history_and_lock_commands(CLI::App& app, Bindings& b, Cli& out) {
  CLI::App* log = subcommand(app, "log", "Show commit history", b.log, out);
  // capture_default_str records what the field holds at this moment, so the help shows the
  // struct's own default and no second copy of the number is needed here.
  once(log->add_option("-n,--limit", b.log.limit, "Number of entries to show"))
      ->type_name("LIMIT")
      ->capture_default_str();
  add_text(log, "-p,--path", b.log.path, "PATH", "Filter by file path");
  add_json(log, b.log.json);

  CLI::App* content =
      subcommand(app, "content", "Download file content from server", b.content, out);
  add_text(content, "path", b.content.path, "PATH", "File path (relative to repo root)")
      ->required();
  // CLI11 converts the word to the field's type, so a number too large for it, such as 2147483648,
  // is an argument error and does not wrap.
  once(
      content->add_option("-r,--revision", b.content.revision, "Revision number (default: latest)"))
      ->type_name("REVISION");
  add_text(content, "-o,--output", b.content.output, "OUTPUT",
           "Output file path (default: stdout)");

  // A container with no argument struct, hence not made through subcommand(). Exactly one nested
  // command must follow, and that command's callback fills `out`.
  CLI::App* lock = app.add_subcommand("lock", "Manage file locks");
  lock->require_subcommand(1);
  add_json(subcommand(*lock, "list", "List active locks", b.lock_list, out), b.lock_list.json);
  CLI::App* release = subcommand(*lock, "release", "Release locks on files", b.lock_release, out);
  add_paths(release, b.lock_release.paths, "File paths to unlock");
  add_json(release, b.lock_release.json);
  add_json(subcommand(*lock, "heartbeat", "Extend lock expiration for all owned locks",
                      b.lock_heartbeat, out),
           b.lock_heartbeat.json);
  // Gets no callback here, since that needs shared ownership of the bindings; build_cli_command
  // attaches it afterwards.
  lock->add_subcommand("help", "Print this message or the help of the given subcommand(s)")
      ->add_option("subcommand", b.help_topic);
}

void define_trust_commands(CLI::App& app, Bindings& b, Cli& out) {
  CLI::App* trust = subcommand(
      app, "trust",
      "Pin a server's self-signed TLS fingerprint (TOFU). Interactive: prints the SHA-256 "
      "fingerprint that the server reports and asks you to confirm. Once trusted, subsequent "
      "commands talk to the server without re-prompting",
      b.trust, out);
  add_text(trust, "server_url", b.trust.server_url, "SERVER_URL", kTrustUrlHelp)->required();
  add_flag(trust, "--yes", b.trust.yes, "Skip the interactive y/N prompt (CI / scripted use)");
  add_json(trust, b.trust.json);

  CLI::App* mistrust = subcommand(
      app, "mistrust",
      "Remove a server's pinned fingerprint. Use after a legitimate cert rotation; the next "
      "connect will re-prompt via TOFU",
      b.mistrust, out);
  add_text(mistrust, "server_url", b.mistrust.server_url, "SERVER_URL", "")->required();
  add_json(mistrust, b.mistrust.json);

  add_json(subcommand(app, "trusted", "List all servers with pinned fingerprints", b.trusted, out),
           b.trusted.json);
}

// The `help` subcommand: `quarvane help [SUBCOMMAND...]` shows that command's help.
[[noreturn]] void throw_help_for(CLI::App& root, const std::vector<std::string>& topic) {
  // The walk starts at the root, so an empty topic prints the root help, while {"lock", "release"}
  // steps to lock and then to release.
  CLI::App* target = &root;
  for (const auto& name : topic) {
    try {
      target = target->get_subcommand(name);
    } catch (const CLI::OptionNotFound&) {
      // OptionNotFound is not a ParseError and would escape parse_cli's handlers. ArgumentMismatch
      // is one, so an unknown topic ends with status 2.
      throw CLI::ArgumentMismatch("unrecognized subcommand '" + name + "'");
    }
  }
  std::cout << target->help();
  throw CLI::Success();
}

}  // namespace

std::unique_ptr<CLI::App> build_cli_command(Cli& out) {
  auto app =
      std::make_unique<CLI::App>("Quarvane CLI - version control for game development", "quarvane");
  // The define functions bind options to fields of this one object by reference, so it must stay
  // in place for as long as the App can parse.
  auto bindings = std::make_shared<Bindings>();
  app->require_subcommand(1);
  define_workspace_commands(*app, *bindings, out);
  define_history_and_lock_commands(*app, *bindings, out);
  define_trust_commands(*app, *bindings, out);
  CLI::App* help =
      app->add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help->add_option("subcommand", bindings->help_topic);
  // Stays valid after the unique_ptr is handed to the caller, because moving the pointer does not
  // move the App.
  CLI::App* root = app.get();
  help->callback([root, bindings] { throw_help_for(*root, bindings->help_topic); });
  // Needs define_history_and_lock_commands to have run first, because get_subcommand throws for a
  // name that was not added.
  CLI::App* lock_help = app->get_subcommand("lock")->get_subcommand("help");
  lock_help->callback([root, bindings] {
    // Words after `lock help` are relative to lock, but throw_help_for walks from the root, so
    // `lock help release` becomes {"lock", "release"}.
    std::vector<std::string> topic{"lock"};
    topic.insert(topic.end(), bindings->help_topic.begin(), bindings->help_topic.end());
    throw_help_for(*root, topic);
  });
  // Does nothing when it runs; the captured shared_ptr is the point, as it keeps the bindings
  // alive as long as the App.
  app->final_callback([bindings] {});
  return app;
}

ParseOutcome parse_cli(const std::vector<std::string>& args) {
  // A default Cli already holds a LoginArgs, its first alternative, so its content is no sign of
  // success. The paths that end the run therefore return nullopt.
  Cli cli;
  auto app = build_cli_command(cli);
  // A command given no argument at all shows its own help, as an argument error.
  if (args.size() <= 1) {
    std::cerr << app->help();
    return {std::nullopt, 2};
  }
  // The size includes the program name, so this matches a bare `quarvane lock`; anything longer
  // goes to the parser.
  if (args.size() == 2 && args[1] == "lock") {
    std::cerr << app->get_subcommand("lock")->help();
    return {std::nullopt, 2};
  }
  // CLI11's vector overload wants the words last first and without the program name: {"quarvane",
  // "log", "-n", "5"} becomes {"5", "-n", "log"}. The size check above guarantees that there is a
  // first word to drop.
  std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
  try {
    app->parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    // The handlers must run from derived to base: both help exceptions derive from Success, and
    // Success from ParseError. With ParseError first, a request for help would end with status 2.
    app->exit(e, std::cout, std::cerr);
    return {std::nullopt, 0};
  } catch (const CLI::CallForAllHelp& e) {
    app->exit(e, std::cout, std::cerr);
    return {std::nullopt, 0};
  } catch (const CLI::Success&) {
    return {std::nullopt, 0};  // the help subcommand printed its text
  } catch (const CLI::ParseError& e) {
    // Prints the message on standard error. The code that exit() returns is ignored, so the
    // different CLI11 errors all give 2.
    app->exit(e, std::cout, std::cerr);
    return {std::nullopt, 2};
  }
  return {std::move(cli), 0};
}

}  // namespace quarvane::cli

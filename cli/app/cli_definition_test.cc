/*
 * Checks the grammar from outside by running parse_cli on word lists and looking at the returned
 * outcome and the captured streams. parse() does the capturing, and parsed_as() builds on it to
 * unpack the one argument struct a test expects. The tests cover runs that end in help or an
 * argument error, where the help text goes, and how values reach the struct fields.
 */
#include "cli/app/cli_definition.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quarvane::cli {
namespace {

// Runs the parser with its output streams captured.
struct Parsed {
  ParseOutcome outcome;
  std::string out;
  std::string err;
};

Parsed parse(std::vector<std::string> words) {
  // parse_cli drops its first word as the program name, so the test lists can leave it out.
  words.insert(words.begin(), "quarvane");
  std::stringstream out, err;
  // Swapping the buffers captures what the parser and CLI11 print without changing the code under
  // test.
  auto* old_out = std::cout.rdbuf(out.rdbuf());
  auto* old_err = std::cerr.rdbuf(err.rdbuf());
  Parsed p{parse_cli(words), "", ""};
  // The old buffers go back before the local streams are destroyed, or std::cout and std::cerr
  // would be left pointing at dead buffers.
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  p.out = out.str();
  p.err = err.str();
  return p;
}

struct ErrorCase {
  std::vector<std::string> words;
  int status;
};

TEST(CliDefinitionTest, ArgumentErrorsAndHelpEndTheRun) {
  // Status 2 covers missing required values, repeats, unknown words and numbers out of range:
  // 3000000000 is above the 32-bit maximum of 2147483647. `--json status` fails because the flag
  // belongs to the subcommands and not to the root. The rows with 0 ask for help, which also
  // yields no Cli.
  const ErrorCase cases[] = {
      {{}, 2},
      {{"lock"}, 2},
      {{"login", "https://h"}, 2},
      {{"checkin", "--all"}, 2},
      {{"log", "-n", "3000000000"}, 2},
      {{"log", "-n", "five"}, 2},
      {{"content", "a.txt", "-r", "2147483648"}, 2},
      {{"content", "a.txt", "--json"}, 2},
      {{"--json", "status"}, 2},
      {{"trust", "https://h", "-y"}, 2},
      {{"--version"}, 2},
      {{"-V"}, 2},
      {{"status", "--json", "--json"}, 2},
      {{"checkin", "-m", "a", "-m", "b"}, 2},
      {{"bogus"}, 2},
      {{"clone"}, 2},
      {{"mistrust"}, 2},
      {{"--help"}, 0},
      {{"help", "checkin"}, 0},
      {{"checkin", "--help"}, 0},
      {{"lock", "help", "release"}, 0},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.words);
    std::string joined;
    // The joined words are printed with a failed check, to show which row of the table it came
    // from.
    for (const auto& w : c.words)
      joined += w + " ";
    EXPECT_FALSE(p.outcome.cli.has_value()) << joined;
    EXPECT_EQ(p.outcome.exit_status, c.status) << joined;
  }
}

TEST(CliDefinitionTest, NoArgumentsShowsRootHelpOnErrorStream) {
  Parsed p = parse({});
  EXPECT_NE(p.err.find("Quarvane CLI - version control for game development"), std::string::npos);
  EXPECT_TRUE(p.out.empty());
}

TEST(CliDefinitionTest, HelpSubcommandAndHelpFlagShowTheSameText) {
  // The command's own description and an option's text are looked for, so the root help would not
  // satisfy the check.
  Parsed a = parse({"help", "checkin"});
  Parsed b = parse({"checkin", "--help"});
  EXPECT_NE(a.out.find("Check in files (upload and commit)"), std::string::npos);
  EXPECT_NE(a.out.find("Commit message"), std::string::npos);
  EXPECT_NE(b.out.find("Commit message"), std::string::npos);
}

// Returns the parsed struct by value so that a test can read a field directly. T must be one of
// the Cli alternatives.
template <class T>
T parsed_as(std::vector<std::string> words) {
  Parsed p = parse(std::move(words));
  EXPECT_TRUE(p.outcome.cli.has_value()) << p.err;
  // Checked before std::get, which would throw for another alternative. After the recorded failure
  // a default T lets the rest of the test go on.
  if (!p.outcome.cli || !std::holds_alternative<T>(*p.outcome.cli)) {
    ADD_FAILURE() << "wrong subcommand";
    return T{};
  }
  return std::get<T>(*p.outcome.cli);
}

TEST(CliDefinitionTest, ValuesArriveUnderTheirIdentifiers) {
  auto login = parsed_as<LoginArgs>({"login", "https://h", "-u", "ana"});
  EXPECT_EQ(login.server_url, "https://h");
  EXPECT_EQ(login.username, "ana");
  EXPECT_FALSE(login.password.has_value());
  EXPECT_FALSE(login.json);

  // The first line relies on the default of LogArgs. The last one gives the lowest 32-bit value
  // and shows that a leading minus after -n is read as part of the number, not as another option.
  EXPECT_EQ(parsed_as<LogArgs>({"log"}).limit, 20);
  EXPECT_EQ(parsed_as<LogArgs>({"log", "-n", "5"}).limit, 5);
  EXPECT_EQ(parsed_as<LogArgs>({"log", "-n", "-2147483648"}).limit, INT32_MIN);

  EXPECT_TRUE(parsed_as<StatusArgs>({"status"}).paths.empty());
  EXPECT_EQ(parsed_as<StatusArgs>({"status", "a", "b", "c"}).paths,
            (std::vector<std::string>{"a", "b", "c"}));

  // No positional path is given, so this also proves that `paths` may stay empty beside
  // --paths-file.
  auto checkout = parsed_as<CheckoutArgs>({"checkout", "--paths-file", "list.txt", "-f", "--json"});
  EXPECT_TRUE(checkout.paths.empty());
  EXPECT_EQ(checkout.paths_file, "list.txt");
  EXPECT_TRUE(checkout.force);
  EXPECT_FALSE(checkout.add);
  EXPECT_TRUE(checkout.json);

  auto checkin = parsed_as<CheckinArgs>({"checkin", "-a", "-m", "msg"});
  EXPECT_TRUE(checkin.all);
  EXPECT_EQ(checkin.message, "msg");

  EXPECT_TRUE(parsed_as<TrustArgs>({"trust", "https://h:8443", "--yes"}).yes);
  EXPECT_FALSE(parsed_as<CloneArgs>({"clone", "Game"}).path.has_value());
  EXPECT_EQ(parsed_as<ContentArgs>({"content", "a.txt", "-r", "7"}).revision, 7);
  // Nested commands arrive as their own alternatives; the Cli has no trace of the `lock` level.
  EXPECT_EQ(parsed_as<LockReleaseArgs>({"lock", "release", "x", "y"}).paths.size(), 2u);
  EXPECT_TRUE(parsed_as<LockHeartbeatArgs>({"lock", "heartbeat", "--json"}).json);
}

}  // namespace
}  // namespace quarvane::cli

/*
 * Runs the real programs as child processes against a test server and reads back the files they
 * leave. World owns the server and gives each user a config folder, Child runs one process and
 * collects its output, and DesktopUser talks to a desktop host through a Child, one JSON line per
 * message. A World has to be started and its user signed in before commands that need the account.
 * A finished process is reaped once, and its result is kept for later calls.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace quarvane::reliability {

// The values fill the fields by position: the command line, the desktop host, then the server. The
// order must follow the struct.
ProgramPaths built_programs() {
  return {QUARVANE_CLI_BINARY, QUARVANE_DESKTOP_HEADLESS, QUARVANE_TEST_SERVER_PROGRAM};
}

// A file that can't be opened reads as empty text, so a caller who must tell missing from empty
// has to check for the file itself.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // An existing file may be read-only, and opening it for writing would then fail, so the owner's
  // write bit is added first.
  if (fs::exists(path, ec))
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool is_readonly(const fs::path& path) {
  struct stat st {};
  // Looks at the mode bits instead of asking for access, which root would be granted anyway. One
  // write bit of any class makes the file writable, and a missing file is not read-only.
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::string bytes(size, '\0');
  // Each 64-bit word gives eight bytes, lowest first, so byte order in memory doesn't matter. The
  // last word is cut: for size 20 the words start at 0, 8 and 16, and the third gives four bytes.
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t word = engine();
    for (std::size_t j = 0; j < 8 && i + j < size; ++j)
      bytes[i + j] = static_cast<char>(word >> (8 * j));
  }
  return bytes;
}

namespace {

// files_of leaves these names out and temp_files_of lists them, so a new suffix must be added here
// to be treated as temporary by both.
bool is_temp_name(const std::string& name) {
  return name.ends_with(".qvtmp") || name.ends_with(".qvdl") || name.ends_with(".tmp");
}

}  // namespace

// Maps paths relative to root, with forward slashes, to file contents. An error in the walk ends
// it and returns what was found so far.
std::map<std::string, std::string> files_of(const fs::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(root);
    if (*relative.begin() == ".quarvane") {
      // Keeps the walk out of the metadata folder. Only the first part of the path is compared, so
      // a folder of that name deeper down is still read.
      it.disable_recursion_pending();
      continue;
    }
    // Links are tested first because is_regular_file follows them and would accept a link to a
    // file.
    if (it->is_symlink(ec) || !it->is_regular_file(ec) ||
        is_temp_name(it->path().filename().string()))
      continue;
    files[relative.generic_string()] = read_file(it->path());
  }
  return files;
}

// Unlike files_of, this also looks inside .quarvane, where temporary files may be left too.
std::vector<std::string> temp_files_of(const fs::path& root) {
  std::vector<std::string> temps;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_temp_name(it->path().filename().string()))
      temps.push_back(it->path().lexically_relative(root).generic_string());
  }
  return temps;
}

std::expected<std::unique_ptr<Child>, std::string> Child::start(const Options& options) {
  std::unique_ptr<Child> child(new Child());
  char pattern[] = "/tmp/quarvane-child-XXXXXX";
  if (::mkdtemp(pattern) == nullptr)
    return std::unexpected("mkdtemp failed");
  child->scratch_ = pattern;
  int in_pipe[2];
  int out_pipe[2] = {-1, -1};
  // Close-on-exec keeps these ends out of other children. A copy of a write end held elsewhere
  // would keep the reader from seeing the end of input. The dup2 copies in the child don't carry
  // the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0)
    return std::unexpected("pipe failed");
  if (options.line_output && ::pipe2(out_pipe, O_CLOEXEC) != 0)
    return std::unexpected("pipe failed");
  const std::string out_file = (child->scratch_ / "out").string();
  const std::string err_file = (child->scratch_ / "err").string();

  std::vector<std::string> argv_text{options.binary.string()};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // The pointers refer to strings in argv_text, so it must be complete before they are taken:
  // growing it could move the strings.
  for (std::string& arg : argv_text)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0)
    return std::unexpected("fork failed");
  if (pid == 0) {
    // No terminal: a password prompt fails instead of waiting.
    ::setsid();
    // Output that no one reads line by line goes to a file, so the child can't block on a full
    // pipe.
    int out = options.line_output ? out_pipe[1]
                                  : ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit is used in the forked child so that the parent's buffered output isn't written a
    // second time.
    if (out < 0 || err < 0)
      ::_exit(126);
    ::dup2(in_pipe[0], 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
      ::_exit(126);
    ::unsetenv("QUARVANE_PASSWORD");
    ::unsetenv("QUARVANE_LOG");
    // Set after the two removals above, so a caller can still pass a password on purpose, as
    // sign_in does.
    for (const auto& [name, value] : options.env)
      ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  child->in_fd_ = in_pipe[1];
  // The parent gives up its copy of the write end; otherwise read_line would never see the end of
  // the child's output.
  if (options.line_output) {
    ::close(out_pipe[1]);
    child->out_fd_ = out_pipe[0];
  }
  child->pid_ = pid;
  return child;
}

// wait reads the scratch files, so the folder is removed only after the process is reaped.
Child::~Child() {
  if (!reaped_) {
    kill();
    (void)wait();
  }
  std::error_code ec;
  fs::remove_all(scratch_, ec);
}

bool Child::write_line(const std::string& line) {
  if (in_fd_ < 0)
    return false;
  std::string text = line + "\n";
  std::size_t done = 0;
  // A pipe may take only part of the text, so the rest is sent in further rounds. An interrupted
  // write is tried again.
  while (done < text.size()) {
    ssize_t n = ::write(in_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void Child::close_input() {
  if (in_fd_ >= 0)
    ::close(in_fd_);
  in_fd_ = -1;
}

// Blocks until a whole line is there and returns it without its newline. At the end of output, a
// last piece without a newline stays in pending_ for wait to pick up.
std::optional<std::string> Child::read_line() {
  for (;;) {
    if (std::size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (out_fd_ < 0)
      return std::nullopt;
    char buffer[65536];
    ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
      continue;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void Child::kill() {
  // After reaping, the system may give the pid to another process, so no signal is sent then.
  if (!reaped_ && pid_ > 0)
    ::kill(pid_, SIGKILL);
}

// Input is closed first, so a program that reads until the end can stop. Output is drained before
// waitpid, since a child stuck on a full pipe would never exit. A second call returns the kept
// result.
Finished Child::wait() {
  if (reaped_)
    return finished_;
  close_input();
  std::string rest;
  while (auto line = read_line())
    rest += *line + "\n";
  rest += pending_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  finished_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  finished_.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  // Without line output, rest is empty and the text comes from the file. With it, the file doesn't
  // exist and an empty rest stays empty.
  finished_.out = out_fd_ == -1 && rest.empty() ? read_file(scratch_ / "out") : rest;
  finished_.err = read_file(scratch_ / "err");
  return finished_;
}

std::expected<std::unique_ptr<World>, std::string> World::start(
    const fs::path& root, const std::vector<std::string>& users,
    const std::vector<std::string>& server_args) {
  std::unique_ptr<World> world(new World());
  world->root_ = root;
  test_server::TestServerConfig config;
  // The password follows from the name, as in alice:alice-secret:user. sign_in and
  // DesktopUser::start build it the same way, so the three must change together.
  for (const std::string& user : users)
    config.users.push_back(user + ":" + user + "-secret:user");
  config.repositories = {"game"};
  config.extra_args = server_args;
  config.binary = built_programs().server.string();
  auto server = test_server::TestServerProcess::start(config);
  if (!server)
    return std::unexpected(server.error());
  world->server_ = std::move(*server);
  return world;
}

std::map<std::string, std::string> World::environment(const std::string& user) const {
  // The command line and the desktop host of one user share this folder, while two users never do.
  return {{"XDG_CONFIG_HOME", (root_ / ("config-" + user)).string()}};
}

Finished World::cli(const std::string& user, const fs::path& cwd,
                    const std::vector<std::string>& args) {
  auto child = cli_in_background(user, cwd, args);
  if (!child)
    return Finished{-1, false, "", child.error()};
  return (*child)->wait();
}

std::expected<std::unique_ptr<Child>, std::string> World::cli_in_background(
    const std::string& user, const fs::path& cwd, const std::vector<std::string>& args) {
  Child::Options options{built_programs().cli, args, cwd.empty() ? root_ : cwd, environment(user)};
  auto child = Child::start(options);
  // With its input closed at once, a program that reads it gets the end of file instead of
  // waiting.
  if (child)
    (*child)->close_input();
  return child;
}

std::expected<void, std::string> World::sign_in(const std::string& user) {
  Finished trusted = cli(user, {}, {"trust", server_->url(), "--yes"});
  if (trusted.status != 0)
    return std::unexpected("trust: " + trusted.err);
  Child::Options options{
      built_programs().cli, {"login", server_->url(), "-u", user}, root_, environment(user)};
  // login needs this extra variable, so it is started here directly and not through cli.
  options.env["QUARVANE_PASSWORD"] = user + "-secret";
  auto child = Child::start(options);
  if (!child)
    return std::unexpected(child.error());
  Finished login = (*child)->wait();
  if (login.status != 0)
    return std::unexpected("login: " + login.err);
  return {};
}

std::expected<void, std::string> World::hold(const json& points) {
  auto done = server_->control("POST", "/__test/holds", {{"points", points}});
  if (!done)
    return std::unexpected(done.error());
  return {};
}

// Waits up to 120,000 ms, two minutes, on the server's side. A failed request gives an empty
// array, which callers see as nothing held.
json World::wait_held(std::size_t count) {
  auto held = server_->control(
      "GET", "/__test/holds/wait?count=" + std::to_string(count) + "&timeout_ms=120000");
  return held ? (*held)["held"] : json::array();
}

void World::release_holds() {
  (void)server_->control("DELETE", "/__test/holds");
}

std::expected<void, std::string> World::lie(const json& lies) {
  auto done = server_->control("POST", "/__test/hostile", {{"lies", lies}});
  if (!done)
    return std::unexpected(done.error());
  return {};
}

void World::stop_lying() {
  (void)server_->control("DELETE", "/__test/hostile");
}

std::expected<std::unique_ptr<DesktopUser>, std::string> DesktopUser::start(
    World& world, const std::string& user, const fs::path& workspace) {
  std::unique_ptr<DesktopUser> desktop(new DesktopUser());
  // The final true asks for line output, without which read_line, and so call, would have nothing
  // to read.
  Child::Options options{
      built_programs().desktop_host, {}, world.root(), world.environment(user), true};
  auto child = Child::start(options);
  if (!child)
    return std::unexpected(child.error());
  desktop->child_ = std::move(*child);
  auto login = desktop->call(
      "login",
      {{"serverUrl", world.server().url()}, {"username", user}, {"password", user + "-secret"}});
  if (!login || !(*login)["ok"].get<bool>())
    return std::unexpected("desktop login: " + (login ? login->dump() : login.error()));
  auto opened = desktop->call("open_repository", {{"localPath", workspace.string()}});
  if (!opened || !(*opened)["ok"].get<bool>())
    return std::unexpected("desktop open: " + (opened ? opened->dump() : opened.error()));
  return desktop;
}

bool DesktopUser::send(const std::string& command, const json& args) {
  // dump escapes line breaks inside strings, so a message stays on one line.
  return child_->write_line(json{{"id", next_id_++}, {"cmd", command}, {"args", args}}.dump());
}

std::expected<json, std::string> DesktopUser::call(const std::string& command, const json& args) {
  // The id is taken before send moves next_id_ on. Lines without this id are dropped, including
  // late replies to earlier sends.
  const int id = next_id_;
  if (!send(command, args))
    return std::unexpected("the host's input is closed");
  while (auto line = child_->read_line()) {
    json reply = json::parse(*line, nullptr, false);
    if (reply.is_object() && reply.contains("id") && reply["id"] == id)
      return reply;
  }
  return std::unexpected("the host ended without answering " + command);
}

Finished DesktopUser::finish() {
  return child_->wait();
}

}  // namespace quarvane::reliability

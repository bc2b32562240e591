/*
 * Turns paths typed on the command line into repository-relative text and finds the checked-out or
 * server entry they name. A file on disk goes through resolve_path_arg, which resolves links and
 * requires the result to lie below the root. For one that is not there, resolve_missing_path
 * builds possible spellings and a PathMatchIndex looks them up, exactly first and then ignoring
 * case; resolve_path_args chains these steps. Where a CliResult holds an optional, an empty one
 * means "nothing found" and is not an error. Containment is tested against canonical_root, the
 * link-free form of root, except in link_in_argument, which compares spellings.
 */
#include "cli/workspace/path_resolution.h"

#include <algorithm>
#include <ostream>
#include <system_error>
#include <unordered_set>

#include "workspace/server_path.h"
#include "workspace/unicode_text.h"

namespace quarvane::cli {
namespace {

namespace fs = std::filesystem;

// Users may type either slash; on this platform only "/" separates, so the
// other is read as one before the path meets the file system.
fs::path native_path(std::string_view arg) {
  std::string text(arg);
  std::replace(text.begin(), text.end(), '\\', '/');
  return fs::path(text);
}

// A link whose target is gone counts as missing. The error_code form keeps a failed lookup from
// throwing.
bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

// Repository-relative text of a path below the root: "/" separators, lossy
// Unicode, every "\" turned into "/".
std::string repo_text(const fs::path& relative) {
  std::string out;
  for (const fs::path& component : relative) {
    if (!out.empty())
      out += '/';
    out += component.string();
  }
  out = workspace::lossy_utf8(out);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The components below `root` of a path that lies within it.
fs::path below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r)
    ++p;
  fs::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty())
      rest /= *p;
  }
  return rest;
}

// The components of a path as a lexical reading sees them: "." after the first
// component and empty trailing names dropped.
std::vector<fs::path> lexical_components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const fs::path& component : path) {
    if (component.empty())
      continue;
    if (component == "." && !out.empty())
      continue;
    out.push_back(component);
  }
  return out;
}

std::optional<std::string> last_name(const fs::path& path) {
  auto components = lexical_components(path);
  if (components.empty())
    return std::nullopt;
  const fs::path& last = components.back();
  // These name a folder by position, not a file, so there is no name to look up.
  if (last == "." || last == ".." || last.has_root_directory())
    return std::nullopt;
  return last.string();
}

std::optional<fs::path> lexical_parent(const fs::path& path) {
  auto components = lexical_components(path);
  // A lone name has no parent here; callers put the root or the current directory in front of a
  // relative path first.
  if (components.size() < 2)
    return std::nullopt;
  if (components.back().has_root_directory())
    return std::nullopt;
  fs::path parent;
  for (std::size_t i = 0; i + 1 < components.size(); ++i)
    parent /= components[i];
  return parent;
}

// Sorting makes the error text independent of the order in which the names were found.
std::string join_sorted(std::vector<std::string_view> names) {
  std::sort(names.begin(), names.end());
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty())
      out += ", ";
    out += name;
  }
  return out;
}

// The repository-relative text of a place that may not exist: its nearest
// existing ancestor in canonical form, the rest as typed. Nothing when it
// lies outside the canonical root.
std::optional<std::string> place_below_root(const fs::path& place, const fs::path& canonical_root) {
  fs::path existing = place.lexically_normal();
  if (!existing.has_filename() && existing.has_relative_path())
    existing = existing.parent_path();  // a trailing separator
  std::vector<fs::path> missing;
  // Strips names from the end until something exists. For "/w/Content/New/a.txt" with only
  // "/w/Content" on disk, `missing` holds "a.txt" and then "New", which is why it is put back in
  // reverse.
  while (!exists_following_links(existing)) {
    if (!existing.has_relative_path())
      return std::nullopt;
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(existing, ec);
  if (ec)
    return std::nullopt;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    canonical /= *it;
  // Tested after links in the existing part are resolved, so a folder link leading out of the root
  // is noticed.
  if (!workspace::is_within_folder(canonical, canonical_root))
    return std::nullopt;
  return repo_text(below(canonical, canonical_root));
}

}  // namespace

// A slash must follow the dots: "./a" and "..\a" qualify, a bare "." or ".." does not, and
// resolve_filter_arg tests for those two itself.
bool is_explicitly_relative(std::string_view text) {
  auto at = [&](std::size_t i) {
    return text[i] == '\\' ? '/' : text[i];
  };
  if (text.size() >= 2 && at(0) == '.' && at(1) == '/')
    return true;
  return text.size() >= 3 && at(0) == '.' && at(1) == '.' && at(2) == '/';
}

std::string normalize_repo_path(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  std::size_t skip = 0;
  // Repeated prefixes go too, so "././a" becomes "a"; "../a" is left as it is.
  while (out.compare(skip, 2, "./") == 0)
    skip += 2;
  return out.substr(skip);
}

// Stops at the first path with a fault. The message says nothing was sent, so this has to run
// before the first request that carries any of the paths.
CliResult<void> check_sendable_paths(std::span<const std::string> paths) {
  for (const std::string& path : paths) {
    const workspace::ServerPathFault fault = workspace::server_path_fault(path);
    if (fault != workspace::ServerPathFault::kNone) {
      return std::unexpected(CliError::other(
          "refusing '" + path + "': " + std::string(workspace::server_path_fault_reason(fault)) +
          "; nothing was sent to the server"));
    }
  }
  return {};
}

CliResult<fs::path> workspace_root(const fs::path& root) {
  std::error_code ec;
  // canonical needs the folder to exist, so a missing root is reported here.
  fs::path canonical = fs::canonical(root, ec);
  if (ec) {
    return std::unexpected(
        CliError::other("cannot resolve workspace root " + root.string() + ": " + ec.message()));
  }
  return canonical;
}

// Has three outcomes: the repository path of an existing file, an empty optional when nothing is
// on disk, or an error for blank text, a directory or a place outside the workspace.
CliResult<std::optional<std::string>> resolve_path_arg(const fs::path& cwd, const fs::path& root,
                                                       const fs::path& canonical_root,
                                                       std::string_view arg, std::ostream& notes) {
  if (workspace::trim_unicode(workspace::lossy_utf8(arg)).empty())
    return std::unexpected(CliError::other("empty file path"));
  const std::string a(arg);
  const fs::path typed = native_path(arg);

  fs::path candidate;
  // Such an argument names exactly one place, so the workspace root is not tried for a relative
  // one.
  if (typed.is_absolute() || is_explicitly_relative(arg)) {
    candidate = typed.is_absolute() ? typed : cwd / typed;
    if (!exists_following_links(candidate))
      return std::optional<std::string>{};
  } else {
    const fs::path at_root = root / typed;
    const fs::path at_cwd = cwd / typed;
    const bool root_exists = exists_following_links(at_root);
    const bool cwd_exists = exists_following_links(at_cwd);
    if (!root_exists && !cwd_exists)
      return std::optional<std::string>{};
    // The workspace root wins when both places exist.
    candidate = root_exists ? at_root : at_cwd;
    if (root_exists && cwd_exists) {
      std::error_code ec_root, ec_cwd;
      const fs::path c_root = fs::canonical(at_root, ec_root);
      const fs::path c_cwd = fs::canonical(at_cwd, ec_cwd);
      // Comparing canonical forms avoids the note when both spellings reach the same file, as when
      // the current directory is the root. If either cannot be resolved, they count as different
      // and the note is written.
      if (ec_root || ec_cwd || c_root != c_cwd) {
        notes << "note: '" << a << "' resolved relative to the workspace root; use './" << a
              << "' for the file in the current directory\n";
      }
    }
  }

  std::error_code ec;
  // Links are resolved before the containment test, so a link inside the workspace that points
  // outside is refused. The text returned names the link's target, not the link.
  const fs::path canonical = fs::canonical(candidate, ec);
  if (ec)
    return std::unexpected(CliError::other("cannot resolve " + a + ": " + ec.message()));
  // Comes before the containment test, so a directory outside the workspace is reported as a
  // directory.
  if (fs::is_directory(canonical, ec)) {
    return std::unexpected(
        CliError::other("'" + a + "' is a directory: quarvane commands operate on files"));
  }
  if (!workspace::is_within_folder(canonical, canonical_root)) {
    return std::unexpected(CliError::other("path is outside the workspace: " + a));
  }
  const fs::path relative = below(canonical, canonical_root);
  if (relative.empty()) {
    return std::unexpected(CliError::other("path is the workspace root, not a file: " + a));
  }
  return std::optional<std::string>(repo_text(relative));
}

// Walks down from the root and returns the path up to and including the first link: for "A/L/x"
// with L a link, "A/L". `relative` should be normalised, since ".." would be followed as an
// ordinary component.
std::optional<std::string> first_link_below(const fs::path& root, const fs::path& relative) {
  fs::path current = root;
  fs::path below_root;
  for (const fs::path& component : relative) {
    if (component.empty() || component == ".")
      continue;
    current /= component;
    below_root /= component;
    std::error_code ec;
    // symlink_status looks at the link itself; status would report its target and hide the link.
    const fs::file_type type = fs::symlink_status(current, ec).type();
    if (type == fs::file_type::symlink)
      return repo_text(below_root);
    // Below a file or a missing name there is nothing further to walk, so the search ends.
    if (type != fs::file_type::directory)
      return std::nullopt;
  }
  return std::nullopt;
}

// Works from the typed spelling, because canonical form would already have replaced the links this
// looks for.
std::optional<std::string> link_in_argument(const fs::path& cwd, const fs::path& root,
                                            std::string_view arg) {
  const fs::path typed = native_path(arg);
  fs::path place;
  if (typed.is_absolute() || is_explicitly_relative(arg)) {
    place = typed.is_absolute() ? typed : cwd / typed;
  } else {
    std::error_code ec;
    // A link with a missing target still counts as being at the root here, unlike in
    // resolve_path_arg.
    const bool at_root = fs::symlink_status(root / typed, ec).type() != fs::file_type::not_found;
    place = at_root ? root / typed : cwd / typed;
  }
  const fs::path lexical = place.lexically_normal();
  // A root ending in a separator has an extra empty component, which below() would count. With
  // "/w/" kept as it is, "/w/a/b" would give "b" instead of "a/b".
  fs::path base = root.lexically_normal();
  if (!base.has_filename() && base.has_relative_path())
    base = base.parent_path();
  if (!workspace::is_within_folder(lexical, base))
    return std::nullopt;
  return first_link_below(root, below(lexical, base));
}

// Only the parent folder has to exist, not the file. Gives up to two distinct repository paths,
// the root's before the current directory's, and an empty list when no parent folder is found.
CliResult<std::vector<std::string>> resolve_missing_path(const fs::path& cwd, const fs::path& root,
                                                         const fs::path& canonical_root,
                                                         std::string_view arg) {
  const fs::path typed = native_path(arg);
  const auto name = last_name(typed);
  if (!name)
    return std::unexpected(CliError::other("invalid file path: " + std::string(arg)));

  std::vector<fs::path> candidates;
  if (typed.is_absolute()) {
    candidates = {typed};
  } else if (is_explicitly_relative(arg)) {
    candidates = {cwd / typed};
  } else {
    candidates = {root / typed, cwd / typed};
  }

  std::vector<std::string> result;
  for (const fs::path& candidate : candidates) {
    const auto parent = lexical_parent(candidate);
    if (!parent)
      continue;
    std::error_code ec;
    const fs::path canonical_parent = fs::canonical(*parent, ec);
    // A candidate without a parent folder on disk is passed over, not an error, since the other
    // one may still fit.
    if (ec)
      continue;
    // One candidate outside the workspace fails the whole argument, whatever the other gave.
    if (!workspace::is_within_folder(canonical_parent, canonical_root)) {
      return std::unexpected(CliError::other("path is outside the workspace: " + std::string(arg)));
    }
    // Only the parent is canonical; the last name stays as typed, and its letter case is left to
    // the later lookup.
    std::string path = repo_text(below(canonical_parent, canonical_root) / *name);
    // Both candidates give the same text when the current directory is the root.
    if (std::find(result.begin(), result.end(), path) == result.end()) {
      result.push_back(std::move(path));
    }
  }
  return result;
}

// The entries are views, so the strings behind them must outlive the index. try_emplace keeps the
// first index for a repeated key while the count goes on rising: "A.txt" and "a.txt" share the key
// "a.txt" with first 0 and count 2.
PathMatchIndex::PathMatchIndex(std::vector<std::string_view> entries, Source source)
    : entries_(std::move(entries)), source_(source) {
  exact_.reserve(entries_.size());
  lowered_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    exact_.try_emplace(entries_[i], i);
    auto [it, inserted] = lowered_.try_emplace(lowered(entries_[i]), Hits{i, 0});
    ++it->second.count;
  }
}

std::string_view PathMatchIndex::lowered(std::string_view entry) {
  // Most repository paths are ASCII and partly capitalised; an entry already
  // in lowercase is its own key, so only the others are stored.
  const bool plain = std::all_of(entry.begin(), entry.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && !(u >= 'A' && u <= 'Z');
  });
  if (plain)
    return entry;
  // The returned view becomes a key of lowered_, so lowered_storage_ must be a container that does
  // not move its elements as it grows.
  return lowered_storage_.emplace_back(workspace::unicode_lowercase(entry));
}

// Returns an error in every case. The index holds only a count and the first hit, so the names are
// gathered again here; `lowered_candidate` must already be in lowercase.
CliResult<std::optional<std::string>> PathMatchIndex::ambiguous(std::string_view lowered_candidate,
                                                                std::string_view named) const {
  // Only reached on the way to an error, so one pass over the entries is fine.
  std::vector<std::string_view> names;
  for (std::string_view entry : entries_) {
    if (workspace::unicode_lowercase(entry) == lowered_candidate)
      names.push_back(entry);
  }
  const std::string list = join_sorted(std::move(names));
  const std::string files = source_ == Source::kCheckedOut ? "checked-out" : "server";
  return std::unexpected(CliError::other("'" + std::string(named) +
                                         "' is ambiguous: it matches multiple " + files +
                                         " files (" + list + "). Use the exact path casing."));
}

CliResult<std::optional<std::string>> PathMatchIndex::match(std::span<const std::string> candidates,
                                                            std::string_view shown) const {
  // Every candidate is tried exactly before any is tried ignoring case, so an exact hit on the
  // second beats a looser hit on the first.
  for (const std::string& candidate : candidates) {
    if (auto it = exact_.find(candidate); it != exact_.end()) {
      return std::optional<std::string>(std::string(entries_[it->second]));
    }
  }
  // The first candidate with any hit decides. Several hits end the search with an error, even if a
  // later candidate would be unique.
  for (const std::string& candidate : candidates) {
    const std::string lowered_candidate = workspace::unicode_lowercase(candidate);
    auto it = lowered_.find(lowered_candidate);
    if (it == lowered_.end())
      continue;
    if (it->second.count == 1) {
      return std::optional<std::string>(std::string(entries_[it->second.first]));
    }
    // For checked-out files the error quotes the candidate that matched, for server files the text
    // passed as `shown`.
    return ambiguous(lowered_candidate,
                     source_ == Source::kCheckedOut ? std::string_view(candidate) : shown);
  }
  return std::optional<std::string>{};
}

// The index views the set's own strings, so the set must stay alive and unchanged while the index
// is used.
PathMatchIndex PathMatchIndex::for_checked_out(const workspace::CheckedOutSet& checked_out) {
  return PathMatchIndex(std::vector<std::string_view>(checked_out.begin(), checked_out.end()),
                        Source::kCheckedOut);
}

PathMatchIndex PathMatchIndex::for_server_list(std::span<const std::string> server_list) {
  return PathMatchIndex(std::vector<std::string_view>(server_list.begin(), server_list.end()),
                        Source::kServer);
}

CliResult<std::optional<std::string>> match_checked_out_path(
    const workspace::CheckedOutSet& checked_out, std::span<const std::string> candidates) {
  // match copies the entry into its result, so the temporary index can end with this statement.
  return PathMatchIndex::for_checked_out(checked_out).match(candidates);
}

CliResult<std::optional<std::string>> match_server_path(std::span<const std::string> server_list,
                                                        std::span<const std::string> candidates,
                                                        std::string_view shown) {
  return PathMatchIndex::for_server_list(server_list).match(candidates, shown);
}

// Gives each request the outcome match_server_path would, but indexes the requests' spellings
// instead of the listing. One pass over the listing then serves all requests, without a stored
// lowercase copy of every entry.
std::vector<CliResult<std::optional<std::string>>> match_server_paths(
    std::span<const std::string> server_list, std::span<const PathMatchRequest> requests) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The requests' spellings, exact and lowercased, and what the listing holds
  // for each: the first equal entry, every entry equal ignoring case.
  std::unordered_map<std::string_view, std::size_t> first_exact;
  std::unordered_map<std::string, std::vector<std::size_t>> lowered_hits;
  std::vector<std::vector<std::string>> lowered_candidates(requests.size());
  for (std::size_t r = 0; r < requests.size(); ++r) {
    for (const std::string& candidate : requests[r].candidates) {
      // Keys view the requests' own strings. Requests sharing a spelling share one slot.
      first_exact.try_emplace(candidate, kNone);
      lowered_candidates[r].push_back(workspace::unicode_lowercase(candidate));
      lowered_hits.try_emplace(lowered_candidates[r].back());
    }
  }

  std::string lowered;
  for (std::size_t i = 0; i < server_list.size(); ++i) {
    // Testing for kNone keeps the first equal entry when the listing repeats a path.
    if (auto it = first_exact.find(server_list[i]);
        it != first_exact.end() && it->second == kNone) {
      it->second = i;
    }
    workspace::unicode_lowercase_into(server_list[i], lowered);
    if (auto it = lowered_hits.find(lowered); it != lowered_hits.end())
      it->second.push_back(i);
  }

  std::vector<CliResult<std::optional<std::string>>> results;
  results.reserve(requests.size());
  for (std::size_t r = 0; r < requests.size(); ++r) {
    const PathMatchRequest& request = requests[r];
    std::optional<CliResult<std::optional<std::string>>> result;
    for (const std::string& candidate : request.candidates) {
      // Every candidate was entered above, so at() finds it; kNone means the listing has no equal
      // entry.
      if (const std::size_t i = first_exact.at(candidate); i != kNone) {
        result = std::optional<std::string>(server_list[i]);
        break;
      }
    }
    // An ambiguity also fills `result`, so it stops the loop just as a unique hit does.
    for (std::size_t c = 0; !result && c < lowered_candidates[r].size(); ++c) {
      const std::vector<std::size_t>& hits = lowered_hits.at(lowered_candidates[r][c]);
      if (hits.size() == 1) {
        result = std::optional<std::string>(server_list[hits[0]]);
      } else if (hits.size() > 1) {
        std::vector<std::string_view> names;
        for (std::size_t i : hits)
          names.push_back(server_list[i]);
        result = std::unexpected(CliError::other(
            "'" + request.shown + "' is ambiguous: it matches multiple server files (" +
            join_sorted(std::move(names)) + "). Use the exact path casing."));
      }
    }
    // No hit is a success holding an empty optional. One element is added per request, so
    // results[r] belongs to requests[r].
    results.push_back(result ? std::move(*result) : std::optional<std::string>{});
  }
  return results;
}

// Keeps the order of the arguments and fails as a whole on the first one that cannot be resolved.
CliResult<std::vector<std::string>> resolve_path_args(const workspace::LoadedWorkspace& workspace,
                                                      std::span<const std::string> args,
                                                      std::ostream& notes) {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec)
    return std::unexpected(CliError::io(ec));
  auto canonical_root = workspace_root(workspace.root);
  if (!canonical_root)
    return std::unexpected(canonical_root.error());
  // Loaded and indexed once, then used for all arguments.
  const workspace::CheckedOutSet checked_out =
      workspace::load_checkouts(workspace.root, workspace.workspace_id);
  const PathMatchIndex index = PathMatchIndex::for_checked_out(checked_out);

  std::vector<std::string> result;
  std::unordered_set<std::string> taken;
  for (const std::string& arg : args) {
    auto on_disk = resolve_path_arg(cwd, workspace.root, *canonical_root, arg, notes);
    if (!on_disk)
      return std::unexpected(on_disk.error());
    std::string path;
    if (*on_disk) {
      path = std::move(**on_disk);
    } else {
      auto missing = resolve_missing_path(cwd, workspace.root, *canonical_root, arg);
      if (!missing)
        return std::unexpected(missing.error());
      // The typed text comes first, as a repository path, so a checked-out file can be found even
      // when its folder is gone from disk.
      std::vector<std::string> candidates = {normalize_repo_path(arg)};
      for (const std::string& m : *missing) {
        if (std::find(candidates.begin(), candidates.end(), m) == candidates.end()) {
          candidates.push_back(m);
        }
      }
      auto matched = index.match(candidates);
      if (!matched)
        return std::unexpected(matched.error());
      if (*matched) {
        path = std::move(**matched);
      } else {
        // Nothing matched, so the path is taken as a place on disk, the root's reading first; the
        // typed text is used only when no parent folder exists.
        path = missing->empty() ? candidates.front() : missing->front();
      }
    }
    // insert copies the path, which leaves it free to be moved. Two spellings of one file give one
    // result.
    if (taken.insert(path).second)
      result.push_back(std::move(path));
  }
  return result;
}

// Unlike resolve_path_arg, accepts directories, places that do not exist and the root itself,
// whose text is empty. A blank argument gives an empty list, which is different from a list
// holding that empty text.
CliResult<std::vector<std::string>> resolve_filter_arg(const fs::path& cwd, const fs::path& root,
                                                       const fs::path& canonical_root,
                                                       std::string_view arg, std::ostream& notes) {
  if (workspace::trim_unicode(workspace::lossy_utf8(arg)).empty())
    return std::vector<std::string>{};
  const fs::path typed = native_path(arg);
  std::string bare = typed.generic_string();
  // Drops trailing slashes so that "../" compares equal to ".."; the size test keeps a lone "/".
  while (bare.size() > 1 && bare.back() == '/')
    bare.pop_back();

  std::vector<fs::path> places;
  if (typed.is_absolute()) {
    places = {typed};
  } else if (is_explicitly_relative(arg) || bare == "." || bare == "..") {
    places = {cwd / typed};
  } else {
    const fs::path at_root = root / typed;
    const fs::path at_cwd = cwd / typed;
    const bool root_exists = exists_following_links(at_root);
    const bool cwd_exists = exists_following_links(at_cwd);
    if (root_exists && cwd_exists) {
      std::error_code ec_root, ec_cwd;
      // A failed canonical returns an empty path, so two failures would compare equal; the error
      // codes are tested as well for that reason.
      if (fs::canonical(at_root, ec_root) != fs::canonical(at_cwd, ec_cwd) || ec_root || ec_cwd) {
        notes << "note: '" << arg << "' resolved relative to the workspace root; use './" << arg
              << "' for the file in the current directory\n";
      }
    }
    if (root_exists) {
      places = {at_root};
    } else if (cwd_exists) {
      places = {at_cwd};
    } else {
      // With neither on disk, both readings are kept, and the filter may mean either.
      places = {at_root, at_cwd};
    }
  }

  std::vector<std::string> result;
  for (const fs::path& place : places) {
    auto below_root = place_below_root(place, canonical_root);
    // With two places, one outside the workspace is enough to refuse the argument.
    if (!below_root)
      return std::unexpected(CliError::other("path is outside the workspace: " + std::string(arg)));
    if (std::find(result.begin(), result.end(), *below_root) == result.end())
      result.push_back(std::move(*below_root));
  }
  return result;
}

// Does not report failure: an unreadable current directory, an unresolvable root, a missing file
// or a refused path all fall back to the typed text with its slashes and leading "./" normalised.
std::string resolve_single_path(const fs::path& root, std::string_view arg, std::ostream& notes) {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec) {
    if (auto canonical_root = workspace_root(root)) {
      auto resolved = resolve_path_arg(cwd, root, *canonical_root, arg, notes);
      if (resolved && *resolved)
        return std::move(**resolved);
    }
  }
  return normalize_repo_path(arg);
}

}  // namespace quarvane::cli

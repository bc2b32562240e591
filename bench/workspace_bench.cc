// Workspace path throughput: ignore-rule tests and --paths-file matching
// against a server listing, at the sizes a large Unreal Engine project
// reaches. Both must stay linear in the number of paths.
#include <benchmark/benchmark.h>

#include <cctype>
#include <string>
#include <vector>

#include "cli/workspace/path_resolution.h"
#include "workspace/ignore_rules.h"

namespace quarvane::cli {
namespace {

// Paths shaped like a project's: mostly content, some build output, plugins,
// third-party code and non-ASCII names.
std::vector<std::string> make_paths(std::size_t n) {
  static const char* const kShapes[] = {
      "Content/Maps/Level{}/Main.umap",
      "Content/Characters/Hero{}/Textures/T_Hero_D.uasset",
      "Saved/Logs/Game{}.log",
      "Binaries/Win64/Game{}.exe",
      "Intermediate/Build/Win64/x64/Module{}.obj",
      "Source/Game/Private/Actor{}.cpp",
      "Source/ThirdParty/Lib{}/lib/lib.dll",
      "Plugins/Marketplace/Foo{}/Binaries/Win64/Foo.dll",
      "Config/Default{}.ini",
      "Content/Audio/\xC3\x89t\xC3\xA9{}/Theme.uasset",
  };
  std::vector<std::string> paths;
  paths.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string shape = kShapes[i % std::size(kShapes)];
    shape.replace(shape.find("{}"), 2, std::to_string(i));
    paths.push_back(std::move(shape));
  }
  return paths;
}

void BM_IsIgnoredDefaultRules(benchmark::State& state) {
  const auto paths = make_paths(static_cast<std::size_t>(state.range(0)));
  const workspace::IgnoreRules rules(
      workspace::GlobSet(workspace::compile_ignore_patterns(workspace::kDefaultIgnoreText)),
      {"Plugins/Marketplace/Foo7/Binaries/"});
  for (auto _ : state) {
    std::size_t ignored = 0;
    for (const std::string& p : paths)
      ignored += rules.is_ignored(p) ? 1 : 0;
    benchmark::DoNotOptimize(ignored);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_IsIgnoredDefaultRules)->Arg(25'000)->Arg(50'000)->Arg(100'000)->Complexity();

// A --paths-file of range(0) / 10 entries (exact, differently cased, absent)
// against a listing of range(0) entries.
std::vector<std::string> make_paths_file(const std::vector<std::string>& listing) {
  std::vector<std::string> wanted;
  for (std::size_t i = 0; i < listing.size(); i += 10) {
    std::string p = listing[i];
    if (i % 30 == 10) {
      for (char& c : p)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (i % 30 == 20)
      p += ".missing";
    wanted.push_back(std::move(p));
  }
  return wanted;
}

// The --paths-file form: one pass over the listing for all arguments.
void BM_MatchPathsFile(benchmark::State& state) {
  const auto listing = make_paths(static_cast<std::size_t>(state.range(0)));
  std::vector<PathMatchRequest> requests;
  for (std::string& w : make_paths_file(listing))
    requests.push_back({{w}, w});
  for (auto _ : state) {
    auto results = match_server_paths(listing, requests);
    benchmark::DoNotOptimize(results);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(requests.size()));
  state.counters["listing"] = static_cast<double>(listing.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MatchPathsFile)
    ->Arg(25'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// The same arguments through a PathMatchIndex of the whole listing (built in
// each iteration), the form for a few arguments against a reused index.
void BM_PathMatchIndex(benchmark::State& state) {
  const auto listing = make_paths(static_cast<std::size_t>(state.range(0)));
  const auto wanted = make_paths_file(listing);
  for (auto _ : state) {
    const PathMatchIndex index = PathMatchIndex::for_server_list(listing);
    std::size_t found = 0;
    for (const std::string& w : wanted) {
      auto match = index.match(std::span(&w, 1), w);
      found += match && *match ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(wanted.size()));
  state.counters["listing"] = static_cast<double>(listing.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PathMatchIndex)
    ->Arg(25'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarvane::cli

BENCHMARK_MAIN();

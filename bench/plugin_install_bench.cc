// install_plugin_archive beside `unzip -q` extracting the same archive into
// a fresh folder: 200 MB of plugin-like content in 5,000 entries (a few
// large binaries, many small files; Deflate, about half compressible). The
// ratio of the two is printed at the end of the run (target: at most 1.2).
// The install also moves the folder into place and flushes the staged files
// to disk before it does, which unzip does not.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/plugin_updater/plugin_install.h"

// posix_spawnp is handed this environment, so unzip starts with the same PATH and locale as the
// benchmark.
extern char** environ;

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

// The folder is made on the first call and shared by every later one. mkdtemp fills in the X's
// inside pattern itself, and fs::path copies the result before pattern goes out of scope.
fs::path bench_folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "quarvane-plugin-bench-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  return folder;
}

// Bytes drawn from 16 values: Deflate halves them, about as it does a DLL.
std::string content(std::size_t size, std::uint64_t seed) {
  // Each byte is one of the letters A to P, so it carries 4 bits of information in 8. The + 1
  // makes seed 0 start from state 1; a zero state would stay zero under xorshift and give nothing
  // but 'A'.
  std::string out(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>('A' + (x & 15));
  }
  return out;
}

const fs::path& archive_path() {
  static const fs::path path = [] {
    fs::path file = bench_folder() / "plugin.zip";
    int error = 0;
    zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // zip_source_buffer borrows the bytes (its last argument, 0, leaves ownership here) and libzip
    // reads them in zip_close. The strings must therefore live until that call, and the reserve
    // covers 20 + 4,980 entries so the vector never reallocates.
    std::vector<std::string> kept;
    kept.reserve(5000);
    auto add = [&](const std::string& name, std::size_t size, std::uint64_t seed) {
      kept.push_back(content(size, seed));
      zip_source_t* source = zip_source_buffer(za, kept.back().data(), kept.back().size(), 0);
      zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    };
    // 20 binaries of 5 MB and 4,980 files of 20 KB: 200 MB in 5,000 entries.
    for (int i = 0; i < 20; ++i)
      add("Quarvane/Binaries/Win64/Module" + std::to_string(i) + ".dll", 5'000'000, i);
    // The folders hold 99 or 100 files each. Seeds start at 100 to stay clear of the binaries' 0
    // to 19, so no two entries are generated from the same seed.
    for (int i = 0; i < 4980; ++i)
      add("Quarvane/Content/Folder" + std::to_string(i % 50) + "/Asset" + std::to_string(i) +
              ".uasset",
          20'080, 100 + i);
    zip_close(za);
    return file;
  }();
  return path;
}

// The install takes the archive as bytes in memory while unzip takes its path. Reading the file
// here, before the timed loop, keeps that read out of the install's figure.
const std::string& archive_bytes() {
  static const std::string bytes = [] {
    std::ifstream in(archive_path(), std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }();
  return bytes;
}

// Mean wall seconds of each benchmark, carried to main for the ratio. Zero means that benchmark
// did not run, for example because a filter left it out.
double g_install_seconds = 0;
double g_unzip_seconds = 0;

void BM_InstallPluginArchive(benchmark::State& state) {
  const std::string& bytes = archive_bytes();
  fs::path project = bench_folder() / "project";
  double total = 0;
  for (auto _ : state) {
    // Removing the last run's tree is not timed. Each install starts from an empty project folder,
    // so no run pays for replacing an earlier plugin.
    state.PauseTiming();
    fs::remove_all(project);
    fs::create_directories(project);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    CommandResult<void> done = install_plugin_archive(project, bytes);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!done)
      state.SkipWithError(done.error().display_text().c_str());
  }
  g_install_seconds = total / static_cast<double>(state.iterations());
  // The entries add up to 100,000,000 + 4,980 x 20,080 = 199,998,400 bytes, rounded here to 200
  // million.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 200'000'000);
}
BENCHMARK(BM_InstallPluginArchive)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_UnzipQuiet(benchmark::State& state) {
  const std::string zip = archive_path().string();
  fs::path dest = bench_folder() / "unzipped";
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dest);
    fs::create_directories(dest);
    std::string d = dest.string();
    // posix_spawnp wants an array of char* ended by a null pointer, hence the casts. The pointers
    // lead into zip and d, which must stay unchanged until the spawn.
    std::vector<char*> argv = {const_cast<char*>("unzip"),
                               const_cast<char*>("-q"),
                               const_cast<char*>(zip.c_str()),
                               const_cast<char*>("-d"),
                               d.data(),
                               nullptr};
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    // Starting at -1 makes a failed spawn count as a failure below. After waitpid, zero means
    // unzip exited with code 0; an error code or a signal gives something else.
    int status = -1;
    if (posix_spawnp(&pid, "unzip", nullptr, nullptr, argv.data(), environ) == 0)
      waitpid(pid, &status, 0);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0)
      state.SkipWithError("unzip failed (is it installed?)");
  }
  g_unzip_seconds = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 200'000'000);
}
// The work happens in a child process, so this process's CPU time would miss it; the wall clock is
// what counts, and it includes starting unzip.
BENCHMARK(BM_UnzipQuiet)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace quarvane::desktop

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using namespace quarvane::desktop;
  // Both figures are needed for a ratio. With 3.0 s for the install and 2.5 s for unzip it prints
  // 1.20, just on the target; the exit code does not depend on it.
  if (g_install_seconds > 0 && g_unzip_seconds > 0) {
    std::printf("install_plugin_archive %.3f s, unzip -q %.3f s: ratio %.2f (target <= 1.20)\n",
                g_install_seconds, g_unzip_seconds, g_install_seconds / g_unzip_seconds);
  }
  // With the error_code form, a folder that cannot be removed does not throw after the results are
  // printed.
  std::error_code ec;
  std::filesystem::remove_all(bench_folder(), ec);
  return 0;
}

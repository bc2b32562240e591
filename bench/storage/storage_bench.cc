// Throughput of the chunking and compression library, and the ratios the
// library is held to, all measured in one run on the same data:
//   boundary search, one core            >= 1.0 x single-core SHA-256
//   boundary search, AVX2 kernel         >= 1.0 x single-core SHA-256
//     (most desktops have AVX2 but not AVX-512; measured on any AVX2 CPU)
//   split_into_chunks, all cores         >= 3.5 x single-core SHA-256
//   chunk_file_streaming, all cores      >= 3.5 x single-core SHA-256
//   split_into_chunks' processor time per GiB <= 1.3 x chunk_file_streaming's
// The straightforward rule (one 128-bit remainder per byte) is the baseline.
// Each ratio uses the best of three repetitions, so a busy machine distorts it
// less; the one-core search rows are also given by processor time.
// QUARVANE_BENCH_MIB sets the data size (default 1024: a 1 GiB random file).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/sha256.h"
#include "storage/boundary_search.h"
#include "storage/chunker.h"
#include "storage/compression.h"
#include "storage/streaming_chunker.h"
#include "straightforward_rule.h"

namespace quarvane::bench {
namespace {

// An unset, zero, negative or non-numeric QUARVANE_BENCH_MIB falls back to 1024. The shift turns
// MiB into bytes: 64 gives 64 << 20 = 67,108,864. The variable is read again for the heading of
// print_summary(), so it must not change during the run.
std::size_t data_size() {
  const char* mib = std::getenv("QUARVANE_BENCH_MIB");
  const long n = mib != nullptr ? std::atol(mib) : 1024;
  return static_cast<std::size_t>(n > 0 ? n : 1024) << 20;
}

// One step of the SplitMix64 generator. The caller's state advances by a fixed odd constant per
// call, so a given seed yields the same sequence in each run.
std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Built on the first call and kept until the process ends. The seed is fixed, so runs of the same
// size measure the same bytes. main() triggers the build through write_bench_file() before a
// benchmark starts, which keeps it out of the timings.
const std::vector<std::uint8_t>& random_data() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> v(data_size());
    std::uint64_t s = 2026;
    for (std::size_t i = 0; i < v.size(); i += 8) {
      const std::uint64_t r = splitmix(s);
      // Each number fills eight bytes, lowest first: 0x0807060504030201 is stored as 01, 02 and so
      // on up to 08. The second condition stops the write at the end of the vector.
      for (std::size_t b = 0; b < 8 && i + b < v.size(); ++b)
        v[i + b] = static_cast<std::uint8_t>(r >> (8 * b));
    }
    return v;
  }();
  return data;
}

// Text-like bytes that compress about 3:1, closer to real assets than noise.
const std::vector<std::uint8_t>& compressible_data() {
  static const std::vector<std::uint8_t> data = [] {
    static const char* const kWords[] = {
        "mesh ", "texture ", "0.25 ",  "vertex ", "normal ", "uv ",     "material ", "1024 ",
        "bone ", "weight ",  "index ", "-3.75 ",  "lod ",    "shader ", "\n",        "{ } "};
    std::vector<std::uint8_t> v;
    v.reserve(64u << 20);
    std::uint64_t s = 7;
    while (v.size() < (64u << 20)) {
      // One number makes three choices from separate bits: the low four pick the word, bits 8 and
      // 9 decide whether a stray byte follows, and bits 16 to 23 are that byte. With r = 0x410003
      // the word is kWords[3], "vertex ", and as 0x4100 % 4 is 0, the byte 0x41 comes after it.
      // The table must keep 16 entries to match r % 16.
      const std::uint64_t r = splitmix(s);
      const char* w = kWords[r % 16];
      v.insert(v.end(), w, w + std::char_traits<char>::length(w));
      if ((r >> 8) % 4 == 0)
        v.push_back(static_cast<std::uint8_t>(r >> 16));
    }
    // The last word may run past the 64 MiB mark; the excess is cut off here.
    v.resize(64u << 20);
    return v;
  }();
  return data;
}

std::filesystem::path bench_file() {
  return std::filesystem::temp_directory_path() / "quarvane-storage-bench.bin";
}

// Puts the bytes of the in-memory benchmarks on disk, so that the streaming rates can be compared
// with theirs. The stream is closed on return, before a benchmark opens the file.
void write_bench_file() {
  const auto& d = random_data();
  std::ofstream out(bench_file(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

// CPU seconds used by the whole process (every thread) so far.
double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // User and system time are added, seconds and microseconds apart: 2 s + 500,000 us of user time
  // and 0 s + 250,000 us of system time give 2.75.
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Measures the work of a benchmark as process CPU seconds per GiB, which a
// busy machine distorts far less than wall-clock time.
class CpuMeter {
 public:
  // The clock starts at construction, so a meter is created right before the timed loop, once the
  // input is in place. Whatever the process does from then until report() is charged to the
  // benchmark.
  CpuMeter() : start_(process_cpu_seconds()) {}
  void report(benchmark::State& state, std::size_t per_iteration) const {
    // Call this after the loop, when iterations() holds the full count. Four passes over 1 GiB
    // that took 6 CPU seconds give 6 / 4 = 1.5. A run without bytes sets no counter, which avoids
    // a division by zero.
    const double gib = static_cast<double>(state.iterations()) *
                       static_cast<double>(per_iteration) / (1024.0 * 1024.0 * 1024.0);
    if (gib > 0)
      state.counters["cpu_s_per_GiB"] = (process_cpu_seconds() - start_) / gib;
  }

 private:
  double start_;
};

// The library turns this total into the bytes_per_second counter that RatioReporter reads. As
// register_all() asks for real time, it is a wall-clock rate.
void set_bytes(benchmark::State& state, std::size_t per_iteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(per_iteration));
}

void BM_Sha256(benchmark::State& state) {
  const auto& d = random_data();
  const CpuMeter cpu;
  for (auto _ : state)
    benchmark::DoNotOptimize(common::sha256(d));
  cpu.report(state, d.size());
  set_bytes(state, d.size());
}

void BM_BoundarySearch(benchmark::State& state, storage::ScanKernel kernel) {
  // A kernel this CPU lacks marks the run as an error before anything is scanned. RatioReporter
  // skips such runs, and the summary then shows the row as not run.
  if (!storage::scan_kernel_available(kernel)) {
    state.SkipWithError("kernel not supported by this CPU");
    return;
  }
  const auto& d = random_data();
  // Declared outside the loop because clear() keeps the capacity, so later passes need not pay
  // again for growing the vector.
  std::vector<std::size_t> found;
  const CpuMeter cpu;
  for (auto _ : state) {
    found.clear();
    storage::find_boundary_candidates(d.data(), 47, d.size(), found, kernel);
    benchmark::DoNotOptimize(found.data());
  }
  cpu.report(state, d.size());
  set_bytes(state, d.size());
}

void BM_StraightforwardRule(benchmark::State& state) {
  // A slice of the same data: the plain rule would take a minute for 1 GiB.
  const auto& d = random_data();
  // Rates are per byte, so this row still compares with those measured on the full data, as long
  // as set_bytes() gets the size of the slice and not d.size().
  const std::span<const std::uint8_t> slice(d.data(), std::min<std::size_t>(d.size(), 64u << 20));
  for (auto _ : state)
    benchmark::DoNotOptimize(straightforward_chunk_ends(slice));
  set_bytes(state, slice.size());
}

void BM_ChunkEnds(benchmark::State& state) {
  const auto& d = random_data();
  const auto threads = static_cast<unsigned>(state.range(0));
  const CpuMeter cpu;
  for (auto _ : state)
    benchmark::DoNotOptimize(storage::chunk_ends(d, {.threads = threads}));
  cpu.report(state, d.size());
  set_bytes(state, d.size());
}

void BM_SplitIntoChunks(benchmark::State& state) {
  const auto& d = random_data();
  const auto threads = static_cast<unsigned>(state.range(0));
  const CpuMeter cpu;
  // The chunks are destroyed at the end of each pass, so freeing them is part of the measured
  // time.
  for (auto _ : state) {
    auto chunks = storage::split_into_chunks(d, {.threads = threads});
    benchmark::DoNotOptimize(chunks.data());
  }
  cpu.report(state, d.size());
  set_bytes(state, d.size());
}

// Needs the file that main() writes before the run. The calls to random_data() after the loop only
// fetch the size, which is also the file's; the vector already exists by then, so building it is
// not charged to the meter.
void BM_ChunkFileStreaming(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  const CpuMeter cpu;
  for (auto _ : state) {
    auto chunks = storage::chunk_file_streaming(bench_file(), {.threads = threads});
    if (!chunks) {
      state.SkipWithError(chunks.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(chunks->data());
  }
  cpu.report(state, random_data().size());
  set_bytes(state, random_data().size());
}

void BM_ZstdCompress(benchmark::State& state, bool compressible) {
  const auto& d = compressible ? compressible_data() : random_data();
  const std::size_t total = std::min<std::size_t>(d.size(), 64u << 20);
  constexpr std::size_t kChunk = 4u << 20;
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    // Reset per pass, so that it ends up holding the output of a single pass and the ratio does
    // not depend on the iteration count: 64 MiB in and 16 MiB out is 4.0.
    out_bytes = 0;
    for (std::size_t at = 0; at + kChunk <= total; at += kChunk) {
      auto frame = storage::compress({d.data() + at, kChunk}, 3);
      out_bytes += frame->size();
      benchmark::DoNotOptimize(frame->data());
    }
  }
  state.counters["ratio"] = static_cast<double>(total) / static_cast<double>(out_bytes);
  set_bytes(state, total);
}

void BM_ZstdDecompress(benchmark::State& state, bool compressible) {
  const auto& d = compressible ? compressible_data() : random_data();
  const std::size_t total = std::min<std::size_t>(d.size(), 64u << 20);
  constexpr std::size_t kChunk = 4u << 20;
  std::vector<std::vector<std::uint8_t>> frames;
  // Compression happens once, ahead of the timed loop, so only decompression is measured. With 64
  // MiB of input this makes 16 frames.
  for (std::size_t at = 0; at + kChunk <= total; at += kChunk) {
    frames.push_back(*storage::compress({d.data() + at, kChunk}, 3));
  }
  for (auto _ : state) {
    for (const auto& f : frames)
      benchmark::DoNotOptimize(storage::decompress_bounded(f)->data());
  }
  set_bytes(state, total);
}

// Collects each run's bytes per second beside the usual console table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps each benchmark's best repetition: other people's work on the
  // machine only ever slows a run down.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Repetitions also make the library deliver aggregates such as the mean and the standard
      // deviation; they are not runs and would spoil a best value.
      if (r.error_occurred || r.run_type == Run::RT_Aggregate)
        continue;
      // function_name is the registered name without the suffixes for arguments, minimum time and
      // real time, so it equals the names print_summary() looks up.
      const std::string& name = r.run_name.function_name;
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end())
        rate_[name] = std::max(rate_[name], it->second.value);
      auto cpu = r.counters.find("cpu_s_per_GiB");
      if (cpu != r.counters.end()) {
        // Here the lowest value wins, so the zero that operator[] creates cannot be the starting
        // point as it is for the rate. Costs of 1.4, 1.2 and 1.3 store 1.4, then 1.2, and leave it
        // there.
        auto [slot, fresh] = cpu_.try_emplace(name, cpu->second.value);
        if (!fresh)
          slot->second = std::min(slot->second, cpu->second.value);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Zero stands for a benchmark without a valid run, such as one left out by a filter.
  // print_summary() relies on this to skip rows and to avoid dividing by zero.
  double rate(const std::string& name) const {
    auto it = rate_.find(name);
    return it == rate_.end() ? 0.0 : it->second;
  }
  double cpu(const std::string& name) const {
    auto it = cpu_.find(name);
    return it == cpu_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> rate_;
  std::map<std::string, double> cpu_;
};

void print_summary(const RatioReporter& r, unsigned cores) {
  const double sha = r.rate("sha256/1-core");
  auto gbs = [](double v) {
    return v / 1e9;
  };
  // Prints one wall-clock row; a target of 0 marks it as information only, without a verdict.
  auto line = [&](const char* what, const std::string& name, double target) {
    const double v = r.rate(name);
    if (v == 0.0 || sha == 0.0) {
      std::printf("  %-46s    (not run)\n", what);
      return;
    }
    std::printf("  %-46s %6.2f GB/s  %5.2fx SHA-256", what, gbs(v), v / sha);
    if (target > 0)
      std::printf("   target >= %.1fx: %s", target, v / sha >= target ? "met" : "MISSED");
    std::printf("\n");
  };
  // Must be built the same way as in register_all(), or the all-core lookups find nothing. On a
  // single core it is "1-threads", which stays distinct from the "1-thread" rows.
  const std::string all = std::to_string(cores) + "-threads";
  std::printf("\nRatios on %zu MiB of random data, %u cores:\n", data_size() >> 20, cores);
  std::printf("  %-46s %6.2f GB/s  1.00x (the yardstick)\n", "SHA-256 (OpenSSL EVP), 1 core",
              gbs(sha));
  line("straightforward rule (128-bit %), 1 core", "straightforward_rule/1-core", 0);
  line("boundary search, portable lanes, 1 core", "boundary_search_portable/1-core", 0);
  line("boundary search, AVX2, 1 core", "boundary_search_avx2/1-core", 1.0);
  line("boundary search, AVX-512 IFMA, 1 core", "boundary_search_ifma/1-core", 0);
  line("boundary search (fastest kernel), 1 core", "boundary_search/1-core", 1.0);
  line("cut points only (chunk_ends), all cores", "chunk_ends/" + all, 0);
  line("split_into_chunks, 1 core", "split_into_chunks/1-thread", 0);
  line("split_into_chunks, all cores", "split_into_chunks/" + all, 3.5);
  line("chunk_file_streaming, 1 core", "chunk_file_streaming/1-thread", 0);
  line("chunk_file_streaming, all cores", "chunk_file_streaming/" + all, 3.5);
  // On a busy machine wall-clock ratios of the all-core runs mean little;
  // the work they did (CPU seconds per GiB, all threads) still does.
  const double sha_cpu = r.cpu("sha256/1-core");
  std::printf(
      "Work per GiB (process CPU seconds, all threads), and the all-core ratio it\n"
      "allows at best (SHA-256 work / this work x %u cores):\n",
      cores);
  if (sha_cpu > 0)
    std::printf("  %-36s %6.3f s\n", "sha256/1-core", sha_cpu);
  for (const std::string& name :
       {"chunk_ends/" + all, "split_into_chunks/" + all, "chunk_file_streaming/" + all}) {
    const double c = r.cpu(name);
    if (c == 0.0 || sha_cpu == 0.0)
      continue;
    // The best case assumes perfect scaling: with 0.6 s for SHA-256, 0.9 s for this work and 8
    // cores it is 0.6 / 0.9 x 8 = 5.33.
    std::printf("  %-36s %6.3f s   at best %.2fx\n", name.c_str(), c, sha_cpu / c * cores);
  }
  std::printf("The one-core rows by processor time instead:\n");
  for (const auto& [what, name, target] :
       {std::tuple{"boundary search, portable lanes", "boundary_search_portable/1-core", 0.0},
        std::tuple{"boundary search, AVX2", "boundary_search_avx2/1-core", 1.0},
        std::tuple{"boundary search, AVX-512 IFMA", "boundary_search_ifma/1-core", 0.0},
        std::tuple{"boundary search (fastest kernel)", "boundary_search/1-core", 1.0}}) {
    const double c = r.cpu(name);
    if (c == 0.0 || sha_cpu == 0.0)
      continue;
    // These are costs and not rates, so SHA-256 goes on top: 0.6 s against 0.5 s for the search
    // gives 1.20x, and a value above 1 means the search is cheaper.
    std::printf("  %-36s %6.3f s   %5.2fx SHA-256", what, c, sha_cpu / c);
    if (target > 0)
      std::printf("   target >= %.1fx: %s", target, sha_cpu / c >= target ? "met" : "MISSED");
    std::printf("\n");
  }
  const double in_memory = r.cpu("split_into_chunks/" + all);
  const double streaming = r.cpu("chunk_file_streaming/" + all);
  if (in_memory > 0 && streaming > 0) {
    std::printf("  in-memory / streaming work: %.2fx   target <= 1.3x: %s\n", in_memory / streaming,
                in_memory / streaming <= 1.3 ? "met" : "MISSED");
  }
  const double plain = r.rate("straightforward_rule/1-core");
  const double fast = r.rate("boundary_search/1-core");
  if (plain > 0)
    std::printf("  boundary search vs straightforward rule: %.1fx\n", fast / plain);
  std::printf("zstd level 3 on 4 MiB chunks:\n");
  std::printf("  compress   text-like %7.0f MB/s   random %7.0f MB/s\n",
              r.rate("zstd3_compress/text-like") / 1e6, r.rate("zstd3_compress/random") / 1e6);
  std::printf("  decompress text-like %7.0f MB/s   random %7.0f MB/s\n",
              r.rate("zstd3_decompress/text-like") / 1e6, r.rate("zstd3_decompress/random") / 1e6);
}

void register_all(unsigned cores) {
  using benchmark::RegisterBenchmark;
  // The ratios come from the best of three repetitions (see RatioReporter).
  auto tune = [](benchmark::internal::Benchmark* b) {
    // Real time is needed because the chunking calls may spread their work over other threads,
    // whose CPU time the library's default clock, that of the calling thread, would miss.
    b->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);
  };
  const std::string all = std::to_string(cores) + "-threads";
  tune(RegisterBenchmark("sha256/1-core", BM_Sha256));
  tune(RegisterBenchmark("straightforward_rule/1-core", BM_StraightforwardRule));
  tune(RegisterBenchmark("boundary_search_portable/1-core", BM_BoundarySearch,
                         storage::ScanKernel::kPortable));
  tune(RegisterBenchmark("boundary_search_avx2/1-core", BM_BoundarySearch,
                         storage::ScanKernel::kAvx2));
  tune(RegisterBenchmark("boundary_search_ifma/1-core", BM_BoundarySearch,
                         storage::ScanKernel::kAvx512Ifma));
  tune(RegisterBenchmark("boundary_search/1-core", BM_BoundarySearch, storage::ScanKernel::kAuto));
  tune(RegisterBenchmark(("chunk_ends/" + all).c_str(), BM_ChunkEnds)->Arg(cores));
  tune(RegisterBenchmark("split_into_chunks/1-thread", BM_SplitIntoChunks)->Arg(1));
  tune(RegisterBenchmark(("split_into_chunks/" + all).c_str(), BM_SplitIntoChunks)->Arg(cores));
  tune(RegisterBenchmark("chunk_file_streaming/1-thread", BM_ChunkFileStreaming)->Arg(1));
  tune(RegisterBenchmark(("chunk_file_streaming/" + all).c_str(), BM_ChunkFileStreaming)
           ->Arg(cores));
  tune(RegisterBenchmark("zstd3_compress/text-like", BM_ZstdCompress, true));
  tune(RegisterBenchmark("zstd3_compress/random", BM_ZstdCompress, false));
  tune(RegisterBenchmark("zstd3_decompress/text-like", BM_ZstdDecompress, true));
  tune(RegisterBenchmark("zstd3_decompress/random", BM_ZstdDecompress, false));
}

}  // namespace
}  // namespace quarvane::bench

int main(int argc, char** argv) {
  using namespace quarvane::bench;
  const unsigned cores = quarvane::storage::default_chunking_threads();
  register_all(cores);
  benchmark::Initialize(&argc, argv);
  // Initialize() takes the flags it knows out of argv. Anything left over ends the program here,
  // before the large file is written.
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  write_bench_file();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The streaming benchmarks open the file on each pass, so it can go only after the last run.
  std::filesystem::remove(bench_file());
  print_summary(reporter, cores);
  benchmark::Shutdown();
  return 0;
}

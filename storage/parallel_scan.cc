/*
 * Cuts a range of positions into 256 KiB slices that workers search independently, then joins the
 * results in slice order, so the list ascends whichever slice finishes first. The thread count is
 * chosen separately, from the input size.
 */
#include "parallel_scan.h"

#include "storage/boundary_search.h"

namespace quarvane::storage::internal {

namespace {
constexpr std::uint64_t kBytesPerThread = std::uint64_t{64} << 10;
constexpr std::size_t kSlice = std::size_t{256} << 10;  // unit of work handed out
}  // namespace

unsigned threads_for(std::uint64_t bytes, unsigned wanted) {
  const std::uint64_t useful = std::max<std::uint64_t>(1, bytes / kBytesPerThread);
  // A wanted of 0 counts as 1, which keeps the clamp's bounds in order; 200,000 bytes with wanted
  // 8 give 3.
  return static_cast<unsigned>(std::clamp<std::uint64_t>(useful, 1, std::max(1u, wanted)));
}

std::vector<std::size_t> parallel_candidates(const std::uint8_t* data, std::size_t begin,
                                             std::size_t end, WorkerGroup& workers) {
  if (begin >= end)
    return {};
  const std::size_t slices = (end - begin + kSlice - 1) / kSlice;
  std::vector<std::vector<std::size_t>> found(slices);
  // Each index writes only its own found[i], so the results need no lock.
  workers.for_each_index(slices, [&](std::size_t i) {
    const std::size_t a = begin + i * kSlice;
    find_boundary_candidates(data, a, std::min(end, a + kSlice), found[i]);
  });
  std::vector<std::size_t> all;
  for (const auto& f : found)
    all.insert(all.end(), f.begin(), f.end());
  return all;
}

}  // namespace quarvane::storage::internal

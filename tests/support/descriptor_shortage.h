// A process out of file descriptors, for as long as the object lives: every
// open, socket or accept fails with EMFILE, as when the process has reached
// its limit. The limit is lowered to the lowest free descriptor number (no
// number below it is free) and given back on destruction.
#ifndef QUARVANE_TESTS_SUPPORT_DESCRIPTOR_SHORTAGE_H_
#define QUARVANE_TESTS_SUPPORT_DESCRIPTOR_SHORTAGE_H_

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quarvane::testing {

// The sanitizers' runtime needs descriptors of its own while it checks (it
// tests whether memory can be read through a pipe), so under them a process
// out of descriptors reports faults that are not there: a test of the
// shortage runs in the plain build only.
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool kShortageMisleadsTheSanitizers = true;
#else
inline constexpr bool kShortageMisleadsTheSanitizers = false;
#endif

class DescriptorShortage {
 public:
  DescriptorShortage() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0)
      return;
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest < 0)
      return;
    ::close(lowest);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(lowest);
    active_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~DescriptorShortage() { end(); }
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;

  // Whether the shortage is in force.
  bool active() const { return active_; }
  // Gives the limit back early.
  void end() {
    if (active_)
      ::setrlimit(RLIMIT_NOFILE, &saved_);
    active_ = false;
  }

 private:
  rlimit saved_{};
  bool active_ = false;
};

}  // namespace quarvane::testing

#endif  // QUARVANE_TESTS_SUPPORT_DESCRIPTOR_SHORTAGE_H_

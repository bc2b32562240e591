// quarvane-test-server: serves until SIGINT or SIGTERM. The first line on
// standard output identifies it (URL, port, certificate fingerprint) for
// whoever started it; the access log goes to the error stream.
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "test_server.h"

int main(int argc, char** argv) {
  using namespace quarvane::test_server;
  auto options = parse_server_options(argc, argv);
  if (!options) {
    std::fputs(options.error().text.c_str(), options.error().help ? stdout : stderr);
    std::fputs("\n", options.error().help ? stdout : stderr);
    return options.error().help ? 0 : 2;
  }
  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Request bodies and chunks of several megabytes come and go all the time;
  // kept in the heap instead of fresh mappings they cost no page faults.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  // A benchmark's many workers share one heap: with an arena per worker, a
  // listing of 20,000 files took 2.9 s to build (each heap grown and trimmed
  // again for every reply) against 0.4 s with one, and the figures would be
  // the server's.
  if (options->bench)
    mallopt(M_ARENA_MAX, 1);

  auto server = TestServer::create(*options);
  if (!server) {
    std::fprintf(stderr, "quarvane-test-server: %s\n", server.error().c_str());
    return 1;
  }
  auto port = (*server)->start();
  if (!port) {
    std::fprintf(stderr, "quarvane-test-server: %s\n", port.error().c_str());
    return 1;
  }
  std::printf("%s\n", (*server)->identify_line().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  // No orderly stop: a worker waits out a client's keep-alive for seconds,
  // and every change on disk was already written atomically when it was made.
  std::fflush(stderr);
  std::_Exit(0);
}

#pragma once
// A disk that fills up, for tests: while one of these lives, no regular file
// of this process grows past `bytes`; a write beyond fails with EFBIG after
// writing what fits, as a write on a full disk does.
#include <sys/resource.h>

#include <csignal>
#include <cstddef>

namespace orvik::testing {

class FileSizeLimitForTests {
 public:
  explicit FileSizeLimitForTests(std::size_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Without this the kernel ends the process instead of failing the write.
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimitForTests() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimitForTests(const FileSizeLimitForTests&) = delete;
  FileSizeLimitForTests& operator=(const FileSizeLimitForTests&) = delete;

 private:
  rlimit saved_{};
  void (*saved_handler_)(int) = SIG_DFL;
};

}  // namespace orvik::testing

// Opening a file takes flock(LOCK_SH), waits while a writer holds LOCK_EX, and holds
// the shared lock until the reader is gone.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common_testing/flock_waiters.hpp"

#include "columnar/reader.hpp"
#include "fixture_files.hpp"

namespace {

using namespace std::chrono_literals;
using columnar_test::fixture_dir;

// A second open file description: flock treats it as another holder, as it would a
// writer process.
struct OtherHolder {
  int fd;
  explicit OtherHolder(const std::filesystem::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OtherHolder() {
    if (fd >= 0) ::close(fd);
  }
  bool try_lock(int op) { return ::flock(fd, op | LOCK_NB) == 0; }
  void unlock() { ::flock(fd, LOCK_UN); }
};

bool wait_for(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

using crv::testing::flock_waiters;

bool reader_waits_on(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (flock_waiters(path) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Each test locks its own copy, so tests running beside it on the shared fixtures
// neither disturb it nor wait on it.
class LockedCopy {
 public:
  explicit LockedCopy(const char* name) {
    path_ = std::filesystem::temp_directory_path() /
            ("columnar_lock_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + "_" + name);
    std::filesystem::copy_file(fixture_dir() / name, path_, std::filesystem::copy_options::overwrite_existing);
  }
  ~LockedCopy() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline std::atomic<int> counter_{0};
  std::filesystem::path path_;
};

class Lock : public ::testing::TestWithParam<const char*> {};

TEST_P(Lock, HeldSharedWhileOpenAndReleasedOnClose) {
  LockedCopy copy(GetParam());
  const auto& path = copy.path();
  OtherHolder other(path);
  ASSERT_GE(other.fd, 0);
  {
    auto reader = columnar::open_file(path);
    ASSERT_TRUE(reader) << reader.error().full();
    EXPECT_FALSE(other.try_lock(LOCK_EX)) << "a writer could lock the file while it is being read";
    EXPECT_TRUE(other.try_lock(LOCK_SH)) << "another reader must not be shut out";
    other.unlock();
  }
  EXPECT_TRUE(other.try_lock(LOCK_EX)) << "the reader kept its lock after it was destroyed";
}

TEST_P(Lock, WaitsForAWritersExclusiveLock) {
  LockedCopy copy(GetParam());
  const auto& path = copy.path();
  OtherHolder writer(path);
  ASSERT_TRUE(writer.try_lock(LOCK_EX));
  std::atomic<bool> opened{false};
  std::thread t([&] {
    auto reader = columnar::open_file(path);
    EXPECT_TRUE(reader) << reader.error().full();
    opened = true;
  });
  // While the writer holds its lock the reader waits for it, as the kernel shows: by
  // then it has not opened.
  EXPECT_TRUE(reader_waits_on(path, 30s)) << "the reader never waited for the writer's lock";
  EXPECT_FALSE(opened) << "opened while a writer held LOCK_EX";
  writer.unlock();
  EXPECT_TRUE(wait_for(opened, 30s)) << "still waiting after the writer let go";
  t.join();
}

INSTANTIATE_TEST_SUITE_P(Files, Lock, ::testing::Values("duck_tiny.parquet", "arrow_union_dense.arrow"),
                         [](const auto& info) { return std::string(info.param).substr(0, 4); });

TEST(Lock, NoLockWhenAskedForNone) {
  LockedCopy copy("duck_tiny.parquet");
  const auto& path = copy.path();
  OtherHolder writer(path);
  ASSERT_TRUE(writer.try_lock(LOCK_EX));
  auto reader = columnar::open_parquet(path, {.shared_lock = false});
  EXPECT_TRUE(reader) << reader.error().full();
}

TEST(Lock, MissingFileIsAnOpenError) {
  auto reader = columnar::open_parquet(fixture_dir() / "no_such_file.parquet");
  ASSERT_FALSE(reader);
  EXPECT_NE(reader.error().full().find("open "), std::string::npos);
  EXPECT_NE(reader.error().full().find("No such file or directory"), std::string::npos) << reader.error().full();
}

}  // namespace

// The graph routes' input records, store-id rules and the shared snapshot
// cache (one scan for concurrent misses, scans off the async workers).
#include "corvaned/graph.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "common_testing/flock_waiters.hpp"

#include "graph_input.hpp"

namespace corvaned::graph {
namespace {

TEST(StoreId, PlainNamesOnly) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {{"", true},      {"   ", true},     {"default", true}, {" a ", true},      {"café", true},
               {".", false},    {"..", false},     {"a/b", false},    {"a\\b", false},    {"/", false},
               {std::string("a\0b", 3), false},    {"a\x1f", false},  {"\x7f", false},    {"a\xc2\x85" "b", false},
               {"\xff", false}, {"...", true}};
  for (const auto& c : cases) EXPECT_EQ(is_valid_store_id(c.id), c.ok) << ::testing::PrintToString(c.id);
  EXPECT_EQ(resolve_fragments_dir("/r", " "), "/r/fragments/default");
  EXPECT_EQ(resolve_fragments_dir("/r", " x"), "/r/fragments/ x");
}

http::Request get(std::string target) {
  http::Request r;
  r.method = "GET";
  r.target = std::move(target);
  return r;
}

TEST(QueryRecord, FormDecodingAndRefusals) {
  using input::Field;
  using input::Kind;
  std::vector<Field> fields{{"store_id"}, {"q", Kind::Text, true}, {"limit", Kind::U64}, {"depth", Kind::U32}};
  struct Case {
    const char* target;
    int status;  // 0: accepted
    const char* q;
    std::optional<std::uint64_t> limit;
  } cases[] = {
      {"/x?q=a+b%20c%zz&foo=1&foo=2", 0, "a b c%zz", std::nullopt},
      {"/x?q", 0, "", std::nullopt},
      {"/x?q=1&limit=%2B7&depth=4294967295", 0, "1", 7},
      {"/x?q=1&limit=18446744073709551615", 0, "1", UINT64_MAX},
      {"/x", 400, nullptr, std::nullopt},
      {"/x?q=a&q=b", 400, nullptr, std::nullopt},
      {"/x?q=a&limit=", 400, nullptr, std::nullopt},
      {"/x?q=a&limit=-1", 400, nullptr, std::nullopt},
      {"/x?q=a&limit=1.5", 400, nullptr, std::nullopt},
      {"/x?q=a&limit=18446744073709551616", 400, nullptr, std::nullopt},
      {"/x?q=a&depth=4294967296", 400, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = input::read_query(get(c.target), fields);
    if (c.status) {
      ASSERT_TRUE(std::holds_alternative<http::Response>(read)) << c.target;
      EXPECT_EQ(std::get<http::Response>(read).status, 400u);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<std::vector<input::Value>>(read)) << c.target;
    const auto& v = std::get<std::vector<input::Value>>(read);
    EXPECT_FALSE(v[0].present());
    EXPECT_EQ(*v[1].text, c.q) << c.target;
    EXPECT_EQ(v[2].number, c.limit) << c.target;
  }
}

// Whether `pred` holds within a generous bound, asked every few milliseconds.
template <class Pred>
bool eventually(Pred pred) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < until;) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

using crv::testing::flock_waiters;

// A store whose only fragment file is held under an exclusive lock: every
// scan of it waits until the lock goes.
TEST(StoreCache, ConcurrentMissesShareOneScanOffTheAsyncWorkers) {
  auto dir = std::filesystem::temp_directory_path() / ("graph-cache-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "fragments" / "s");
  auto file = dir / "fragments" / "s" / "x.parquet";
  std::ofstream(file) << "not parquet";
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  StoreCache cache(2);
  auto ontology = std::make_shared<const zentha::OntologyIndex>();
  boost::asio::io_context io;
  std::atomic<int> done{0};
  std::vector<zentha::SnapshotPtr> got(5);
  for (int i = 0; i < 5; ++i) {
    boost::asio::co_spawn(
        io,
        [&, i]() -> boost::asio::awaitable<void> {
          got[i] = co_await cache.get(dir / "fragments" / "s", ontology);
          ++done;
        },
        boost::asio::detached);
  }
  std::thread worker([&] { io.run(); });
  // The async side stays free while the scan waits for the lock.
  // Posted after the five gets: once it has run, each get has either finished
  // or is waiting for the scan.
  std::atomic<bool> other{false};
  boost::asio::post(io, [&] { other = true; });
  EXPECT_TRUE(eventually([&] { return other.load(); }));
  // The scan is off the async side and blocked on the lock: none could have finished.
  EXPECT_TRUE(eventually([&] { return flock_waiters(file) > 0; }));
  EXPECT_EQ(done, 0);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  worker.join();
  EXPECT_EQ(done, 5);
  EXPECT_EQ(cache.scans_started(), 1u);
  for (const auto& s : got) EXPECT_EQ(s, got[0]);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvaned::graph

/*
 * Checks that coroutines waiting on the shutdown flag stay suspended until another thread raises
 * it, and that a later waiter does not block.
 */
#include "corvaned/shutdown.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ShutdownFlag, WaitersWakeOnceRaisedAndLateWaitersPassAtOnce) {
  boost::asio::io_context io;
  auto flag = corvaned::ShutdownFlag::create();
  int woken = 0;
  auto waiter = [&]() -> boost::asio::awaitable<void> {
    co_await flag->wait();
    ++woken;
  };
  boost::asio::co_spawn(io, waiter(), boost::asio::detached);
  boost::asio::co_spawn(io, waiter(), boost::asio::detached);
  io.poll();
  EXPECT_EQ(woken, 0);
  std::thread([&] { flag->raise(); }).join();
  flag->raise();  // a second raise changes nothing
  // The context stops when poll() runs out of work, and a stopped context runs nothing until it is
  // restarted.
  io.restart();
  io.poll();
  EXPECT_EQ(woken, 2);
  boost::asio::co_spawn(io, waiter(), boost::asio::detached);
  io.restart();
  io.poll();
  EXPECT_EQ(woken, 3);
  EXPECT_TRUE(flag->raised());
}

}  // namespace

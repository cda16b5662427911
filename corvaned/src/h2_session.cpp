#include "h2_session.hpp"

namespace corvaned::server::h2 {

boost::asio::awaitable<void> run_session(boost::asio::ip::tcp::socket socket, std::string, boost::asio::ip::tcp::endpoint,
                                         Service&, std::shared_ptr<DrainSignal>) {
  boost::system::error_code ec;
  socket.close(ec);
  co_return;
}

}  // namespace corvaned::server::h2

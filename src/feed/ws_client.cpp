#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "feed/feed.hpp"

namespace varediz::feed {

boost::asio::awaitable<void> run_ws_feed(std::string, model::StoreHandle store, WsOptions options) {
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor);
    for (;;) {
        model::set_connected(*store, false);
        timer.expires_after(options.reconnect_delay);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace varediz::feed

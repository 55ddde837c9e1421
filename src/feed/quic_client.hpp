#pragma once

#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "feed/feed.hpp"
#include "feed/quic_connection.hpp"

namespace varediz::feed {

// One connection attempt of the QUIC feed task, run on a strand of its own; it ends only with the
// text of what ended it. Messages go to the handler on `handlers`, one at a time.
boost::asio::awaitable<std::string> run_quic_connection(const std::string& quic_url, const std::string& api_key,
                                                        model::Store& store, const QuicOptions& options,
                                                        const boost::asio::any_io_executor& handlers);

// The server's one-line reply to the authentication, without its line feed. Throws QuicError.
boost::asio::awaitable<std::string> read_line(QuicConnection& conn);

}  // namespace varediz::feed

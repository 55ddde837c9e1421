#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "feed/feed.hpp"
#include "feed/quic_connection.hpp"

namespace varediz::feed {

// One connection attempt of the QUIC feed task; it ends only with the text of what ended it.
boost::asio::awaitable<std::string> run_quic_connection(const std::string& quic_url, const std::string& api_key,
                                                        model::Store& store, const QuicOptions& options);

// The server's one-line reply to the authentication, without its line feed. Throws QuicError.
boost::asio::awaitable<std::string> read_line(QuicConnection& conn);

}  // namespace varediz::feed

#include "feed/endpoints.hpp"

namespace varediz::feed {

std::string build_ws_url(std::string_view url, const std::optional<std::string>& api_key) {
    std::string out(url);
    if (!api_key) return out;
    out += url.find('?') == std::string_view::npos ? '?' : '&';
    out += "api_key=";
    out += *api_key;
    return out;
}

std::variant<QuicTarget, std::string> parse_quic_url(std::string_view) {
    return std::string("QUIC URL must start with quic://");
}

}  // namespace varediz::feed

#include "model/message.hpp"

namespace varediz::model {

std::optional<WsMessage> decode_message(std::string_view) {
    return std::nullopt;
}

}  // namespace varediz::model

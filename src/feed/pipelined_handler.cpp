#include <memory>
#include <string_view>
#include <utility>

#include "feed/feed.hpp"
#include "model/pipeline.hpp"

namespace varediz::feed {

MessageSink pipelined_handler(model::StoreHandle store) {
    // Shared, because std::function copies; the last copy ends the applying thread after it
    // has applied what was waiting.
    auto pipeline = std::make_shared<model::MessagePipeline>(std::move(store));
    return [pipeline](std::string_view text) { (*pipeline)(text); };
}

}  // namespace varediz::feed

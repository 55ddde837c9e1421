/*
 * Copies texts over 39 bytes into an owned heap block.
 */
#include "model/optional_text.hpp"

namespace varediz::model {

void OptionalText::set_block(std::string_view text) {
    // Allocated first, so a throw leaves `tag_` at nothing.
    const Block f{new char[text.size()], text.size()};
    std::memcpy(f.data, text.data(), text.size());
    std::memcpy(bytes_.data(), &f, sizeof f);
    tag_ = kInBlock;
}

}  // namespace varediz::model

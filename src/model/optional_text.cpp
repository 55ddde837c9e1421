#include "model/optional_text.hpp"

namespace varediz::model {

void OptionalText::set_far(std::string_view text) {
    const Far f{new char[text.size()], text.size()};
    std::memcpy(f.data, text.data(), text.size());
    std::memcpy(bytes_.data(), &f, sizeof f);
    tag_ = kFar;
}

}  // namespace varediz::model

#pragma once

#include <string_view>

#include "platform/message_box.hpp"

namespace brisvan::agent {

// The caption of every box that names none of its own.
inline constexpr std::string_view MESSAGE_CAPTION = "Brisvan";

// A modal box titled "Brisvan" with the text, one OK button and the level's icon;
// returns once the user closes it. Throws when no box can be shown.
inline void show_message(std::string_view text, platform::MessageLevel level) {
  platform::show_message_box(MESSAGE_CAPTION, text, level);
}

}  // namespace brisvan::agent

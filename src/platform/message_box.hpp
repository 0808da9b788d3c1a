#pragma once

#include <string_view>

namespace brisvan::platform {

enum class MessageLevel { Info, Error };

// A modal box without owner window: the caption, the text, one OK button and the
// level's icon; returns when the user closes it. On POSIX zenity --info or
// --error. A box that cannot be shown at all is an error.
void show_message_box(std::string_view caption, std::string_view text, MessageLevel level);

// A modal Yes/No box with the information icon (zenity --question on POSIX);
// true for Yes. A box that cannot be shown at all is an error.
bool ask_yes_no(std::string_view caption, std::string_view text);

}  // namespace brisvan::platform

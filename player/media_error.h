#pragma once

#include <stdexcept>
#include <string>

namespace lyrimo {

// A failed player command; what() is the plain-words text that the player's
// ErrorMessage also reports ("file not found", "not an MP3 file", ...).
class MediaError : public std::runtime_error {
public:
    explicit MediaError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace lyrimo

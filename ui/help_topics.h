#pragma once
// The thirteen help topics: the title and the text of each, as the help box shows them.
// The texts are the user manual of the whole program; they are kept word for word,
// blanks and line feeds included.

#include <string>
#include <string_view>

namespace lyrimo::help {

inline constexpr int kTopicCount = 13;

// The line under every title.
inline constexpr std::string_view kHint = "Click anywhere in this box to close help.";

struct Topic {
    std::string_view title;
    std::string_view text; // the last topic's text goes on with the contact address
};

// Topic n (1 to 13) in the order of the help menu.
const Topic& TopicAt(int n);

// The text of topic n as the box shows it: the last topic names `contactAddress`.
std::string TopicText(int n, std::string_view contactAddress);

// The address the last topic gives, chosen when Lyrimo is built.
std::string_view ContactAddress();

} // namespace lyrimo::help

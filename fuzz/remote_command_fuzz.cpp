// The remote's command parser and its checks: the input is a request body. Whatever it
// holds, a command that comes out names only songs and rows inside the show's bounds,
// a body over 4 KB is never taken, and the PIN parser and the JSON writer hold up too.

#include "fuzz_support.h"
#include "remote/remote_core.h"

#include <type_traits>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lyrimo::remote;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    ShowSizes sizes;
    sizes.library = 7;
    for (std::size_t n = 1; n <= 10; ++n)
        sizes.sets[n] = n % 4; // some sets empty
    const Parsed parsed = ParseCommand(body, sizes);
    FUZZ_CHECK(parsed.command.has_value() == parsed.error.empty());
    if (parsed.command) {
        FUZZ_CHECK(size <= kMaxBody);
        std::visit(
            [&](const auto& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, cmd::Key> || std::is_same_v<T, cmd::Offset>)
                    FUZZ_CHECK(c.step == 1 || c.step == -1);
                if constexpr (std::is_same_v<T, cmd::ChooseSet>)
                    FUZZ_CHECK(c.set >= 1 && c.set <= 10);
                if constexpr (std::is_same_v<T, cmd::SetRow>)
                    FUZZ_CHECK(c.set >= 1 && c.set <= 10 && c.row >= 0 &&
                               std::size_t(c.row) < sizes.sets[std::size_t(c.set)]);
                if constexpr (std::is_same_v<T, cmd::PlayNext>)
                    FUZZ_CHECK(c.song >= 0 && std::size_t(c.song) < sizes.library);
                if constexpr (std::is_same_v<T, cmd::Search>)
                    FUZZ_CHECK(!c.text.empty() && c.text.size() <= kMaxSearchText);
            },
            *parsed.command);
    }
    if (const auto pin = ParsePin(body))
        FUZZ_CHECK(pin->size() <= 16);
    const std::string json = JsonString(body);
    FUZZ_CHECK(json.size() >= 2 && json.front() == '"' && json.back() == '"');
    for (const char c : json.substr(1, json.size() - 2))
        FUZZ_CHECK(c != '"' && c != '<' && c != '\n');
    return 0;
}

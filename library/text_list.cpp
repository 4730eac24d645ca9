#include "library/text_list.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace lyrimo {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kBigBlock = std::size_t{1} << 20;

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

} // namespace

void* AllocateBig(std::size_t bytes) {
    if (bytes < kBigBlock) {
        if (void* p = std::malloc(std::max<std::size_t>(bytes, 1))) return p;
        throw std::bad_alloc();
    }
    // Map one huge page more than needed and give back the ends, so that the block
    // starts on a huge-page boundary.
    const std::size_t size = RoundUp(bytes, kHugePage);
    void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = RoundUp(start, kHugePage);
    if (aligned > start) ::munmap(raw, aligned - start);
    ::munmap(reinterpret_cast<void*>(aligned + size), start + kHugePage - aligned);
    // Without transparent huge pages this fails and the block has small pages: slower, no worse.
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void FreeBig(void* p, std::size_t bytes) {
    if (bytes < kBigBlock) std::free(p);
    else ::munmap(p, RoundUp(bytes, kHugePage));
}

// The rows, and the blocks that hold their text (kept alive, never written to).
struct TextList::Data {
    TextRows rows;
    std::vector<std::shared_ptr<const void>> blocks;
};

TextList::TextList(const StringList& lines) {
    if (lines.empty()) return;
    std::size_t total = 0;
    for (const auto& l : lines) total += l.size();
    auto text = std::make_shared<TextBlock>(total);
    TextRows rows;
    rows.reserve(lines.size());
    char* p = text->data();
    for (const auto& l : lines) {
        std::copy(l.begin(), l.end(), p);
        rows.emplace_back(p, l.size());
        p += l.size();
    }
    *this = TextList(std::move(text), std::move(rows));
}

TextList::TextList(std::initializer_list<std::string_view> lines) {
    for (const auto l : lines) push_back(l);
}

TextList::TextList(std::shared_ptr<const void> owner, TextRows rows) {
    if (rows.empty()) return;
    d_ = std::make_shared<Data>();
    d_->rows = std::move(rows);
    d_->blocks.push_back(std::move(owner));
}

std::size_t TextList::size() const { return d_ ? d_->rows.size() : 0; }

const std::string_view& TextList::operator[](std::size_t i) const { return d_->rows[i]; }

TextList::const_iterator TextList::begin() const { return d_ ? d_->rows.data() : nullptr; }

TextList::const_iterator TextList::end() const { return d_ ? d_->rows.data() + d_->rows.size() : nullptr; }

TextList::Data& TextList::Own() {
    if (!d_) d_ = std::make_shared<Data>();
    else if (d_.use_count() > 1) d_ = std::make_shared<Data>(*d_);
    return *d_;
}

std::string_view TextList::Keep(std::string_view line) {
    // A string's characters do not move while the string itself stays in place (here, in
    // the block the shared pointer made), short strings included.
    auto text = std::make_shared<const std::string>(line);
    const std::string_view view = *text;
    Own().blocks.push_back(std::move(text));
    return view;
}

void TextList::push_back(std::string_view line) {
    const std::string_view kept = Keep(line);
    Own().rows.push_back(kept);
}

void TextList::insert(std::size_t pos, std::string_view line) {
    const std::string_view kept = Keep(line);
    TextRows& rows = Own().rows;
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(pos), kept);
}

void TextList::erase(std::size_t pos) {
    TextRows& rows = Own().rows;
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(pos));
}

void TextList::Set(std::size_t pos, std::string_view line) {
    const std::string_view kept = Keep(line);
    Own().rows[pos] = kept;
}

StringList TextList::ToStrings() const { return StringList(begin(), end()); }

bool operator==(const TextList& a, const TextList& b) {
    return a.d_ == b.d_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace lyrimo

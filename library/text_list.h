#pragma once
// A list of text lines held compactly: the lines are views into blocks of text that
// never change once written. A list file loads as one block (its bytes, read in one go)
// and one table of views, so a library of 100,000 songs costs two allocations instead of
// 100,000. Copies share everything until one of them changes; then only the table of
// views is copied, the text stays shared. A changed or added line gets a small block of
// its own.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lyrimo {

using StringList = std::vector<std::string>;

// Memory for big arrays: a block of 1 MB or more is mapped on its own, aligned to 2 MB
// and advised to use huge pages. Fresh memory costs one fault per page first touched;
// a huge page takes one fault where small pages take 512, and those faults are most of
// the time a big list takes to load. Smaller blocks come from the ordinary heap.
void* AllocateBig(std::size_t bytes);
void FreeBig(void* p, std::size_t bytes);

template <class T>
struct BigAllocator {
    using value_type = T;
    BigAllocator() = default;
    template <class U>
    BigAllocator(const BigAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(AllocateBig(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { FreeBig(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const BigAllocator<U>&) const { return true; }
};

using TextBlock = std::vector<char, BigAllocator<char>>;
using TextRows = std::vector<std::string_view, BigAllocator<std::string_view>>;

class TextList {
public:
    using value_type = std::string_view;
    using const_iterator = const std::string_view*;
    using iterator = const_iterator;

    TextList() = default;
    TextList(const StringList& lines); // implicit: a list of strings converts (one block)
    TextList(std::initializer_list<std::string_view> lines);
    // The lines `rows`, views into text that `owner` keeps alive and never changes.
    TextList(std::shared_ptr<const void> owner, TextRows rows);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // Valid until this list is changed or destroyed.
    const std::string_view& operator[](std::size_t i) const;
    const_iterator begin() const;
    const_iterator end() const;

    void clear() { d_.reset(); }
    void push_back(std::string_view line);
    void insert(std::size_t pos, std::string_view line); // pos <= size()
    void erase(std::size_t pos);                         // pos < size()
    void Set(std::size_t pos, std::string_view line);    // pos < size()

    StringList ToStrings() const;

    friend bool operator==(const TextList& a, const TextList& b);

private:
    struct Data;
    Data& Own(); // this list's own data, copied first while another list shares it
    std::string_view Keep(std::string_view line); // a copy of `line` this list holds
    std::shared_ptr<Data> d_; // null when empty
};

} // namespace lyrimo

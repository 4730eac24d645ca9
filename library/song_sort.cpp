#include "library/song_sort.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <optional>

namespace lyrimo {
namespace {

struct SortItem {
    QCollatorSortKey key; // of the entry with punctuation ignored
    std::size_t index;    // position in the input
};

QString Decode(const std::string& bytes) { return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())); }

std::string_view LocaleEnv() {
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"})
        if (const char* v = std::getenv(name); v && *v) return v;
    return {};
}

} // namespace

std::string CollationLocaleName() {
    std::string name(LocaleEnv());
    // "de_DE.UTF-8@euro" -> "de_DE"
    if (const auto cut = name.find_first_of(".@"); cut != std::string::npos) name.resize(cut);
    if (name.empty() || name == "C" || name == "POSIX") return "en_US";
    // A name Qt does not know (it would answer with the C locale) falls back the same way.
    if (QLocale(QString::fromStdString(name)).language() == QLocale::C) return "en_US";
    return name;
}

void SortAliasList(StringList& entries, std::string_view localeName) {
    const std::string name = localeName.empty() ? CollationLocaleName() : std::string(localeName);
    QLocale locale(QString::fromStdString(name));
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    // Case-insensitive throughout: first with punctuation ignored (so "co-op" sits beside
    // "coop"), then, on a tie, with it, then by bytes, so the order is total and fixed.
    QCollator loose(locale);
    loose.setCaseSensitivity(Qt::CaseInsensitive);
    loose.setIgnorePunctuation(true);
    loose.setNumericMode(false);
    QCollator strict(locale);
    strict.setCaseSensitivity(Qt::CaseInsensitive);
    strict.setIgnorePunctuation(false);
    strict.setNumericMode(false);

    // One sort key per entry, made once, instead of collating inside the sort.
    std::vector<SortItem> items;
    items.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) items.push_back({loose.sortKey(Decode(entries[i])), i});
    std::sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) {
        if (const int c = a.key.compare(b.key); c != 0) return c < 0;
        const std::string& x = entries[a.index];
        const std::string& y = entries[b.index];
        if (const int c = strict.compare(Decode(x), Decode(y)); c != 0) return c < 0;
        return x < y;
    });

    StringList sorted;
    sorted.reserve(entries.size());
    // Copied rather than moved, so the entries lie in memory in list order: the song
    // search walks the whole list and runs several times faster over neighbouring text.
    for (const auto& item : items) sorted.push_back(entries[item.index]);
    entries = std::move(sorted);
}

} // namespace lyrimo

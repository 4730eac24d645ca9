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

// Hyphens and apostrophes weigh less than every other character in a word sort.
bool IsWordSortMark(char16_t c) {
    return c == u'-' || c == u'\'' || c == u'\u2010' || c == u'\u2011' || c == u'\u2019';
}

// The text with the word-sort marks left out; nullopt when it has none.
std::optional<QString> WithoutMarks(const QString& text) {
    const auto isMark = [](QChar c) { return IsWordSortMark(c.unicode()); };
    if (std::none_of(text.begin(), text.end(), isMark)) return std::nullopt;
    QString out = text;
    out.removeIf(isMark);
    return out;
}

struct SortItem {
    QCollatorSortKey key; // of the entry without hyphens and apostrophes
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
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setIgnorePunctuation(false);
    collator.setNumericMode(false);

    // One sort key per entry, made once, instead of collating inside the sort. Entries
    // that tie without their hyphens and apostrophes (rare: the index field differs) are
    // then compared whole.
    std::vector<SortItem> items;
    items.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QString text = Decode(entries[i]);
        const auto bare = WithoutMarks(text);
        items.push_back({collator.sortKey(bare ? *bare : text), i});
    }
    std::sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) {
        if (const int c = a.key.compare(b.key); c != 0) return c < 0;
        const std::string& x = entries[a.index];
        const std::string& y = entries[b.index];
        if (const int c = collator.compare(Decode(x), Decode(y)); c != 0) return c < 0;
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

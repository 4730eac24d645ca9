#pragma once
// Byte strings (paths, entries) are converted to QString for display only; nothing
// converted here is ever turned back into a path.

#include <QString>
#include <string>
#include <string_view>

namespace lyrimo {

// UTF-8 text as it is; bytes that are not valid UTF-8 show as replacement characters.
inline QString ToDisplay(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Text typed by the user (search box) as bytes.
inline std::string FromDisplay(const QString& text) { return text.toUtf8().toStdString(); }

} // namespace lyrimo

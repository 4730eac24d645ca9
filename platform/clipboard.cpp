// The clipboard's file lists through Qt.

#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace lyrimo {

CopiedFiles FilesInMimeData(const QMimeData* data) {
    CopiedFiles files;
    // Covers both a clipboard that holds nothing and a missing clipboard object, so callers need
    // no check of their own.
    if (!data) return files;
    // The bytes as the owner wrote them: the list's %-escapes stand for the path's bytes.
    if (data->hasFormat(kUriListFormat)) {
        const QByteArray list = data->data(kUriListFormat);
        // The view only points into `list`, which is kept as a named local so that the bytes
        // outlive the parsing.
        ReadUriList(std::string_view(list.constData(), static_cast<std::size_t>(list.size())), files);
    } else if (data->hasFormat(kGnomeCopiedFilesFormat)) {
        const QByteArray list = data->data(kGnomeCopiedFilesFormat);
        ReadGnomeCopiedFiles(std::string_view(list.constData(), static_cast<std::size_t>(list.size())), files);
    }
    return files;
}

CopiedFiles QtClipboard::Files() const {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return FilesInMimeData(clipboard ? clipboard->mimeData() : nullptr);
}

void QtClipboard::Clear() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->clear();
}

// Constructor and destructor are defined here because the header only forward-declares QMimeData,
// and deleting through the unique_ptr needs the complete type.
TestClipboard::TestClipboard() = default;
TestClipboard::~TestClipboard() = default;

void TestClipboard::Set(std::unique_ptr<QMimeData> data) { data_ = std::move(data); }

CopiedFiles TestClipboard::Files() const { return FilesInMimeData(data_.get()); }

void TestClipboard::Clear() {
    // Contents() is null from here on, and Files() gives an empty list.
    data_.reset();
    ++clears;
}

} // namespace lyrimo

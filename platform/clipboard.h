#pragma once
// The system clipboard as Enqueue uses it: the files copied in a file manager, and
// emptying it afterwards.

#include <memory>

#include "platform/services.h"
#include "platform/uri_list.h"

class QMimeData;

namespace lyrimo {

// The files of a clipboard's contents: its "text/uri-list", or, when it offers none,
// its "x-special/gnome-copied-files". Null contents, and contents in neither format
// (text, a picture), hold no file list.
CopiedFiles FilesInMimeData(const QMimeData* data);

// The application's clipboard (QClipboard).
class QtClipboard final : public SystemClipboard {
public:
    CopiedFiles Files() const override;
    void Clear() override;
};

// A clipboard of the process's own, holding what a test puts on it.
class TestClipboard final : public SystemClipboard {
public:
    TestClipboard();
    ~TestClipboard() override;
    // Puts `data` on the clipboard in place of what it held (null: nothing).
    void Set(std::unique_ptr<QMimeData> data);
    const QMimeData* Contents() const { return data_.get(); }
    CopiedFiles Files() const override;
    void Clear() override;

    int clears = 0; // times it was emptied

private:
    std::unique_ptr<QMimeData> data_;
};

} // namespace lyrimo

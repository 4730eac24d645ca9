#pragma once
// The folder list: the open folder's ancestors, the open folder, then its sub-folders.
// A double click opens a folder, which becomes the process's current folder and raises
// Change. Paths are byte strings.

#include <QListWidget>
#include <string>

namespace lyrimo {

class FolderList final : public QListWidget {
    Q_OBJECT
public:
    explicit FolderList(QWidget* parent = nullptr);

    const std::string& Directory() const { return directory_; }
    // Opens `path`: makes it the current folder and raises Change. False when the folder
    // cannot be opened (nothing changes then).
    bool SetDirectory(const std::string& path);
    // Shows `path` without changing the current folder or raising Change.
    void ShowDirectory(const std::string& path);
    void SetItemHeight(int h);
    int ItemHeight() const { return itemHeight_; }

signals:
    void Change();

private:
    void Fill();
    std::string directory_;
    std::vector<std::string> paths_; // the folder each row stands for
    int itemHeight_ = 16;
};

} // namespace lyrimo

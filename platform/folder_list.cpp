#include "platform/folder_list.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

#include "library/dir_search.h"
#include "platform/current_folder.h"
#include "platform/text.h"

namespace lyrimo {

FolderList::FolderList(QWidget* parent) : QListWidget(parent) {
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const int row = this->row(item);
        if (row >= 0 && row < static_cast<int>(paths_.size())) SetDirectory(paths_[std::size_t(row)]);
    });
}

bool FolderList::SetDirectory(const std::string& path) {
    if (!current_folder::change(path)) return false;
    ShowDirectory(current_folder::get());
    emit Change();
    return true;
}

void FolderList::ShowDirectory(const std::string& path) {
    directory_ = path;
    Fill();
}

void FolderList::SetItemHeight(int h) {
    itemHeight_ = std::max(1, h);
    Fill();
}

void FolderList::Fill() {
    clear();
    paths_.clear();
    // Ancestors from the root down, each indented one step more.
    std::vector<std::string> chain;
    for (std::string p = directory_; !p.empty();) {
        chain.push_back(p);
        if (p == "/") break;
        const auto slash = p.rfind('/');
        p = slash == 0 ? "/" : p.substr(0, slash);
    }
    std::reverse(chain.begin(), chain.end());
    int depth = 0;
    auto addRow = [this](const std::string& path, const std::string& label, int indent) {
        auto* item = new QListWidgetItem(QString(indent * 2, ' ') + ToDisplay(label), this);
        item->setSizeHint(QSize(10, itemHeight_));
        paths_.push_back(path);
    };
    for (const auto& p : chain) addRow(p, p == "/" ? "/" : FileNamePart(p), depth++);
    if (!chain.empty()) setCurrentRow(int(chain.size()) - 1);

    std::vector<std::string> subs;
    if (DIR* dir = ::opendir(directory_.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name[0] == '.') continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) subs.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(subs.begin(), subs.end(), [](const std::string& a, const std::string& b) { return FileNameLess(a, b); });
    for (const auto& s : subs) addRow(JoinPath(directory_, s), s, depth);
}

} // namespace lyrimo

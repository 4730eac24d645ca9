#pragma once
// Desktop and applications-menu entries made on the first run.

#include "platform/services.h"

namespace lyrimo {

// Makes no entries (the first-run step calls it; the desktop entries come later).
class NoShortcuts final : public ShortcutMaker {
public:
    void CheckShortcutFolders() override {}
    void CreateShortcut(const std::string&) override {}
};

} // namespace lyrimo

#pragma once
// Message boxes behind one small interface, so tests can capture the texts instead of
// blocking in a modal box.

#include <string>
#include <vector>

class QWidget;

namespace lyrimo {

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // A plain message box with an OK button ("No Match", "MediaPlayer failed to close 5").
    virtual void ShowMessage(const std::string& text) = 0;
    // The standard error box for errors caught where an event enters a handler.
    virtual void ShowError(const std::string& text) = 0;
    // A box with an OK button and no caption of its own ("OOPS!!! " + reason).
    virtual void ShowOk(const std::string& text) = 0;
    // A question with OK and Cancel; true when the answer is OK.
    virtual bool AskOkCancel(const std::string& caption, const std::string& text) = 0;
};

// Real boxes (QMessageBox), parented to `parent` when given.
class QtMessageBoxes final : public MessageBoxes {
public:
    explicit QtMessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    void ShowOk(const std::string& text) override;
    bool AskOkCancel(const std::string& caption, const std::string& text) override;

private:
    QWidget* parent_;
};

// Records every text; answers questions with `answer`. For tests and headless runs.
class CapturedMessages final : public MessageBoxes {
public:
    struct Entry {
        enum Kind { Message, Error, Ok, Question } kind;
        std::string text;
        bool operator==(const Entry&) const = default;
    };
    bool answer = true;
    std::vector<Entry> shown;

    void ShowMessage(const std::string& text) override { shown.push_back({Entry::Message, text}); }
    void ShowError(const std::string& text) override { shown.push_back({Entry::Error, text}); }
    void ShowOk(const std::string& text) override { shown.push_back({Entry::Ok, text}); }
    bool AskOkCancel(const std::string&, const std::string& text) override {
        shown.push_back({Entry::Question, text});
        return answer;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& e : shown) t.push_back(e.text);
        return t;
    }
};

} // namespace lyrimo

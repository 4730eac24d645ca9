#include "platform/messages.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/text.h"

namespace lyrimo {

void QtMessageBoxes::ShowMessage(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), ToDisplay(text),
                    QMessageBox::Ok, parent_);
    box.exec();
}

void QtMessageBoxes::ShowError(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), ToDisplay(text),
                    QMessageBox::Ok, parent_);
    box.exec();
}

void QtMessageBoxes::ShowOk(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QString(), ToDisplay(text), QMessageBox::Ok, parent_);
    box.exec();
}

bool QtMessageBoxes::AskOkCancel(const std::string& caption, const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, ToDisplay(caption), ToDisplay(text),
                    QMessageBox::Ok | QMessageBox::Cancel, parent_);
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

} // namespace lyrimo

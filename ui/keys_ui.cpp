// Keyboard commands and screen modes of the main window.

#include <QApplication>

#include "app/tform1.h"

namespace lyrimo {

void TForm1::FormKeyDown(int key) {
    // Escape quits; the other commands come with their own work.
    if (QApplication::focusWidget() == Edit1) return;
    if (key == Qt::Key_Escape) close();
}

void TForm1::FormKeyUp(int) {}
void TForm1::Shape2MouseUp(Qt::MouseButton) {}
void TForm1::Shape3MouseUp(Qt::MouseButton) {}
void TForm1::Edit1Enter() {}
void TForm1::Edit1Exit() {}
void TForm1::TrackBar2Exit() {}

} // namespace lyrimo

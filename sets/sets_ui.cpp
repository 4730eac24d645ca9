// Set handlers of the main window: choosing sets and songs, editing sets.

#include "app/tform1.h"

namespace lyrimo {

void TForm1::RadioButtonClick(int) {}
void TForm1::ListBox2Click() {}
void TForm1::ListBox3Click() {}
void TForm1::ListBox2ContextPopup(QPoint) {}
void TForm1::ListBox3ContextPopup(QPoint) {}
void TForm1::ListBox2MouseDown(Qt::MouseButton, QPoint) {}
void TForm1::ListBox2MouseUp(Qt::MouseButton, QPoint) {}
void TForm1::ListBox3MouseDown(Qt::MouseButton, QPoint) {}
void TForm1::ListBox3MouseUp(Qt::MouseButton, QPoint) {}
void TForm1::Clear1Click() {}
void TForm1::Delete1Click() {}
void TForm1::Arrange1Click() {}

} // namespace lyrimo

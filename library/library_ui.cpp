// Library handlers of the main window: building the library, the library lists, search.

#include "app/tform1.h"

namespace lyrimo {

void TForm1::DriveComboBox1Change() {}
void TForm1::DirectoryListBox1Change() {}
void TForm1::Button2Click() {}
void TForm1::ClearAllButtonClick() {}
void TForm1::CheckBox5Click() {}
void TForm1::ListBox1Click() {}
void TForm1::ListBox1KeyDown(int) {}
void TForm1::ListBox1KeyUp(int) {}
void TForm1::ListBox1MouseDown(Qt::MouseButton, QPoint) {}
void TForm1::ListBox4Click() {}
void TForm1::Edit1DblClick() {}
void TForm1::ListBox5Click() {}

} // namespace lyrimo

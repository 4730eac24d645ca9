// Enqueue handlers of the main window.

#include "app/tform1.h"

namespace lyrimo {

void TForm1::Button3Click() {}
void TForm1::Shape1MouseUp(Qt::MouseButton) {}
void TForm1::Label4Click() {}

} // namespace lyrimo

// Help handlers of the main window.

#include "app/tform1.h"

namespace lyrimo {

void TForm1::OpenSongClick() {}
void TForm1::HelpItemClick(QAction*) {}
void TForm1::RichEdit1MouseDown() {}

} // namespace lyrimo

// Recording handlers of the main window.

#include "app/tform1.h"

namespace lyrimo {

void TForm1::Label6Click() {}
void TForm1::Label6ContextPopup(QPoint) {}
void TForm1::ListRecordedSongs1Click() {}
void TForm1::PlayRecordedSong1Click() {}
void TForm1::StopRecordedSong1Click() {}

} // namespace lyrimo

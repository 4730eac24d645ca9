// Lyrics timing and drawing handlers of the main window.

#include "app/tform1.h"

namespace lyrimo {

void TForm1::Timer1Timer() {}

} // namespace lyrimo

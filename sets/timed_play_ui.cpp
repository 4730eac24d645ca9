// Timed play handlers of the main window: the timer and the two "Timer" boxes.

#include "app/tform1.h"

namespace lyrimo {

// Timer2 is used one-shot: every tick switches it off again.
void TForm1::Timer2Timer() { Timer2->stop(); }
void TForm1::CheckBox2Click() {}
void TForm1::CheckBox3Click() {}

} // namespace lyrimo

// The stage aids' display on the lyrics area's edge.

#include "app/tform1.h"

namespace lyrimo {

void TForm1::ShowStageStatus() {}

} // namespace lyrimo

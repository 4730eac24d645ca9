// Playback handlers of the main window: Play, Stop, the end of a song, cues and volume.

#include "app/tform1.h"
#include "platform/wave_volume.h"

namespace lyrimo {

void TForm1::PlayButtonClick() {}
void TForm1::StopButtonClick() {}
void TForm1::MediaPlayer1Notify() {}
void TForm1::Button1Click() {}
void TForm1::Button4Click() {}
void TForm1::SetStartClick() {}
void TForm1::SetEndClick() {}
void TForm1::ClearButtonClick() {}
void TForm1::SaveButtonClick() {}

void TForm1::TrackBar1Change() {
    const int position = TrackBar1->Position();
    waveOutSetVolume(static_cast<std::uint32_t>(position) * 0x00FF00FFu);
    S.SongVolume = position;
}

} // namespace lyrimo

#pragma once
// The stage aids' settings, kept in the user's configuration folder (Qt settings of
// "Lyrimo"): the lyrics offset and the screen the lyrics window was last placed on.

#include <QString>

namespace lyrimo {

constexpr int kLyricsOffsetStepMs = 20;
constexpr int kLyricsOffsetLimitMs = 500;

// `current` moved by `deltaMs`, kept within -500..+500 ms.
int ShiftedLyricsOffset(int current, int deltaMs);

// The stored offset (0 when none; a stored value past the limits is brought within them).
int LoadLyricsOffset();
void SaveLyricsOffset(int offsetMs);

// Levelling on or off (off when never set), and its target loudness in LUFS (-18 when
// never set; a stored value is kept within -40..-5).
bool LoadLevelling();
void SaveLevelling(bool on);
double LoadLevelTarget();

// The phone remote on or off (off when never set), and its port (8765 when never set or
// not a port).
bool LoadRemoteOn();
void SaveRemoteOn(bool on);
int LoadRemotePort();

// The name of the screen the lyrics window was last placed on ("" when none).
QString LoadLyricsScreen();
void SaveLyricsScreen(const QString& name);

} // namespace lyrimo

#include "ui/stage_settings.h"

#include <QSettings>
#include <algorithm>

namespace lyrimo {
namespace {

constexpr const char* kOffsetKey = "stage/lyricsOffsetMs";
constexpr const char* kScreenKey = "stage/lyricsScreen";

QSettings Settings() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Lyrimo", "Lyrimo"); }

} // namespace

int ShiftedLyricsOffset(int current, int deltaMs) {
    return std::clamp(current + deltaMs, -kLyricsOffsetLimitMs, kLyricsOffsetLimitMs);
}

int LoadLyricsOffset() {
    bool ok = false;
    const int value = Settings().value(kOffsetKey, 0).toInt(&ok);
    return ok ? ShiftedLyricsOffset(value, 0) : 0;
}

void SaveLyricsOffset(int offsetMs) { Settings().setValue(kOffsetKey, offsetMs); }

QString LoadLyricsScreen() { return Settings().value(kScreenKey).toString(); }

void SaveLyricsScreen(const QString& name) { Settings().setValue(kScreenKey, name); }

} // namespace lyrimo

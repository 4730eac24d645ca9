/*
 * Reads and writes the stage options in the user's own settings store, where numbers read back are
 * limited to their range or replaced by a default.
 */
#include "ui/stage_settings.h"

#include <QSettings>
#include <algorithm>

namespace lyrimo {
namespace {

constexpr const char* kOffsetKey = "stage/lyricsOffsetMs";
constexpr const char* kScreenKey = "stage/lyricsScreen";
constexpr const char* kLevellingKey = "stage/levelling";
constexpr const char* kLevelTargetKey = "stage/levelTargetLufs";

// Each call builds a temporary whose destructor, at the end of the caller's statement, writes out
// any pending change.
QSettings Settings() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Lyrimo", "Lyrimo"); }

} // namespace

int ShiftedLyricsOffset(int current, int deltaMs) {
    return std::clamp(current + deltaMs, -kLyricsOffsetLimitMs, kLyricsOffsetLimitMs);
}

int LoadLyricsOffset() {
    bool ok = false;
    const int value = Settings().value(kOffsetKey, 0).toInt(&ok);
    // A shift of 0 only clamps, so a stored value beyond the limit comes back as the limit.
    return ok ? ShiftedLyricsOffset(value, 0) : 0;
}

void SaveLyricsOffset(int offsetMs) { Settings().setValue(kOffsetKey, offsetMs); }

bool LoadLevelling() { return Settings().value(kLevellingKey, false).toBool(); }

void SaveLevelling(bool on) { Settings().setValue(kLevellingKey, on); }

double LoadLevelTarget() {
    bool ok = false;
    const double value = Settings().value(kLevelTargetKey, -18.0).toDouble(&ok);
    // Text that is no number gives -18, while -60 becomes -40.
    return ok ? std::clamp(value, -40.0, -5.0) : -18.0;
}

bool LoadRemoteOn() { return Settings().value("remote/on", false).toBool(); }

void SaveRemoteOn(bool on) { Settings().setValue("remote/on", on); }

int LoadRemotePort() {
    bool ok = false;
    const int port = Settings().value("remote/port", 8765).toInt(&ok);
    // Out of range means the default, not the nearest bound: 70000 gives 8765.
    return ok && port >= 1 && port <= 65535 ? port : 8765;
}

// Empty until a name is saved.
QString LoadLyricsScreen() { return Settings().value(kScreenKey).toString(); }

void SaveLyricsScreen(const QString& name) { Settings().setValue(kScreenKey, name); }

} // namespace lyrimo

#pragma once
// Tells a held key's auto-repeats from new presses.
//
// X sends each repeat of a held key as a release and a press with the same server time.
// The toolkit marks the pair as repeated only when the press has already arrived when
// it handles the release, which under load (and on a virtual screen, always) it has not:
// then the repeats come as plain releases and presses. A press of the key just released
// at that very millisecond is a repeat; no hand releases and presses a key within one.

namespace lyrimo {

class KeyRepeats {
public:
    // `scanCode` is the window system's code of the key (0 for keys made by a program,
    // which are taken as marked); `time` the window system's time in milliseconds.
    // True when the key event is an auto-repeat, marked or not.
    bool Repeated(bool press, unsigned scanCode, unsigned long time, bool marked) {
        if (!press) {
            if (!marked) lastRelease_ = {scanCode, time};
            return marked;
        }
        return marked || (scanCode != 0 && scanCode == lastRelease_.scanCode && time == lastRelease_.time);
    }

private:
    struct Release {
        unsigned scanCode = 0;
        unsigned long time = 0;
    } lastRelease_;
};

} // namespace lyrimo

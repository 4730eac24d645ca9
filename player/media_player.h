#pragma once
// The song player: opens one sound file at a time and plays it on a sound device.
//
// MP3 files (".mp3" in any case) are read with libmpg123, everything else with
// libsndfile. Times are milliseconds. A worker thread decodes ahead into a lock-free
// ring (about 1.5 s; at the song's own key never less than a third of a second when
// the device starts from a new place); the device's callback only copies from it and
// applies the wave-out volume. The output stream stays open from song to song of the
// same format.
//
// Threads: every member is called from one controlling thread (the window's), except
// Position, which any thread may read. No call waits for the decoder longer than one
// short decoding step, and none ever calls OnNotify itself.

#include "player/media_error.h"
#include "player/pitch_shift.h"
#include "player/sound_decoder.h"
#include "player/sound_device.h"
#include "player/sound_priority.h"

#include <functional>
#include <memory>
#include <string>

namespace lyrimo {

// Makes the key changer of a song with `rate` and `channels`; MakePitchShifter unless a
// test brings its own.
using PitchShifterMaker = std::function<std::unique_ptr<PitchShifter>(int rate, int channels)>;

// Makes the reader Open plays from; OpenSoundDecoder unless a test brings its own.
using SoundDecoderOpener = std::function<std::unique_ptr<SoundDecoder>(const std::string& path)>;

class MediaPlayer {
public:
    // Nothing is open yet. `capture` is the sound input for StartRecording (none:
    // recording fails with "no sound device: no sound input").
    explicit MediaPlayer(std::shared_ptr<SoundDevice> device,
                         std::shared_ptr<SoundCaptureDevice> capture = nullptr,
                         SoundDecoderOpener openDecoder = OpenSoundDecoder);
    ~MediaPlayer();
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    std::string FileName;  // byte path of the file Open opens

    // Milliseconds are the only time format; kept so the callers read as designed.
    void SetTimeFormatMilliseconds();

    // Opens FileName (closing what was open first), stopped at position 0, and the
    // output stream unless it is open for this format already. Throws MediaError: "file not found", "not an MP3 file",
    // "not a sound file (...)", "no sound device: <reason>", ...
    void Open();
    // Stops (playing and recording) and releases the file and the sound input; the
    // output stream stays open, paused and holding nothing of the song (the player's
    // destructor closes it). Closing when nothing is open does nothing; it never fails.
    void Close();
    // Plays from the current position and asks for one notification, posted when this
    // play ends: at the end of the sound, or when Stop, Close, Open or another Play
    // ends it early. At the end of the sound, Play notifies at once. A notification
    // belongs to its play: one that reaches the event loop after a later Open or Play
    // has started (a successful Open, any Play) never reaches OnNotify, so it cannot
    // end the song started after it. Throws MediaError "no file is open" when nothing
    // is open.
    void Play();
    // Pauses; the position stays where the sound stopped. Also stops a recording.
    // Nothing open: does nothing.
    void Stop();

    // Records the sound input into the open file's path, replacing it (44,100 Hz,
    // 2 channels, 16 bit), until Stop or Close; what arrives is written at once. The
    // player's output stream is let go meanwhile (Play opens it again).
    // Throws MediaError: "no file is open", "no sound device: ...",
    // "cannot create the recording file".
    void StartRecording();
    // Makes the recording's header exact and flushes it to the disk (Close does it
    // as well). Without a recording it does nothing.
    void Save();
    // A recording whose write fails ends by itself: the file keeps the whole frames
    // written before (its header says so), nothing more is written, and one
    // notification is posted. This tells why ("the recording stopped: ..."); empty
    // while no recording ended so. Any thread may read it; StartRecording clears it.
    std::string RecordingError() const;

    // Milliseconds of sound that has left the device (frames handed to it minus
    // what it still queues). Monotonic while playing; exact after SetPosition.
    long Position() const;
    // Seeks to the first frame at or after `ms`, so Position() reads `ms` back. A
    // playing sound goes on from there (its notification stays pending). Throws
    // MediaError when nothing is open or ms lies outside 0..TrackLength().
    void SetPosition(long ms);
    // The exact length of the open sound in milliseconds (rounded down); 0 when
    // nothing is open. Every track number gives the whole sound.
    long TrackLength(int track = 1) const;

    // Text of the failure of the last command; empty after a command that succeeded.
    std::string ErrorMessage() const;

    // "Let the next command finish before it returns": every command already does,
    // except that Play never blocks until the sound ends. Cleared by each command.
    bool Wait = false;

    // The poster queues a call on the owner's event loop; notifications reach OnNotify
    // only that way (a player without a poster drops them). The poster is called on
    // the controlling thread or on the player's worker thread. A notification that
    // arrives after the player is gone is dropped.
    void SetNotifyPoster(std::function<void(std::function<void()>)> post);
    std::function<void()> OnNotify;

    bool IsOpen() const;
    bool IsPlaying() const;
    bool IsRecording() const;

    // Key change: plays the song `semitones` higher (lower when negative), clamped to
    // kMinKey..kMaxKey, at its own tempo; kept for the songs opened after. Returns at
    // once: the worker decodes the new key from about 23 ms ahead of the device while
    // the old key plays on; once a third of a second of the new key is ready, the
    // sound switches within a buffer, with no gap;
    // a held key queues nothing. The shifted sound stays aligned with the
    // file (the shifter's delay is cut off), so Position() is as exact as at 0. At 0
    // no shifter runs and the sound is the file's, bit for bit.
    void SetKey(int semitones);
    int Key() const;
    // Told (through the poster, like OnNotify) when the shifter fails mid-song; the
    // song then plays on in its own key and Key() is 0.
    std::function<void(const std::string& reason)> OnKeyFailed;
    void SetPitchShifterMaker(PitchShifterMaker make);

    // Levelling: every sample of the songs opened after this is multiplied by `linear`
    // on the worker, as it is decoded (before the key change). The gain in force is
    // taken by Open and stays for the whole song, whatever is set meanwhile. At 1 the
    // samples are not touched: the sound is the file's, bit for bit.
    void SetGain(float linear);

    // The first time a device with an audio thread of its own plays, the worker asks
    // for real-time priority for that thread and above-normal priority for itself, and
    // logs once (per requests object) what the two then run at. SystemPriorityRequests
    // unless a test brings its own.
    void SetPriorityRequests(std::shared_ptr<PriorityRequests> requests);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lyrimo

"""What the soak heard, read from the sound SDL's disk driver was handed (32-bit float
stereo at 44.1 kHz, written into a pipe as the device takes it, at the pace it is heard).

Every song of the show is one sine tone of its own, four semitones from its neighbours,
so a stretch of sound tells which song it is even with the song's key moved a semitone
or two. The stream is cut into runs of exact digital silence (both channels 0.0 for at
least MIN_GAP frames) and the sound between them; the sound is classed in blocks of
0.1 s by its tone (the zero crossings of the left channel). A take is a run of blocks of
one song: the next song's tone, or the same song's after a new start, begins another.

Dropouts: a sine tone never holds 0.0 on both channels for MIN_GAP frames, and the
player hands the device exact silence when its sound is not ready in time. The show
never plays the same song twice in a row, so any run of exact silence between two blocks
of the same song is a dropout: the sound of one song stopped and came back. Its length
is counted in ms. Silence between two different songs is the show's own pause.
"""

import os
import re
import threading
import time

RATE = 44100
FRAME = 8  # bytes: two channels of 32-bit floats
MIN_GAP = 16  # frames of exact silence that count as a gap (0.36 ms)
BLOCK = RATE // 10  # frames of sound classed together
MIN_BLOCK = RATE // 50  # a shorter end of a stretch of sound is not classed
BASE_TONE = 220.0
STEP = 2.0 ** (4 / 12.0)  # four semitones from one song's tone to the next
SIGN = bytes(b >> 7 for b in range(256))  # the high byte of a float -> its sign bit


def tone(song):
    """The tone of song number `song` (0-based), in Hz."""
    return BASE_TONE * STEP ** song


def song_of(frequency, songs):
    """The song whose tone, moved from 1.5 semitones down to 2.5 up, is `frequency`."""
    for song in range(songs):
        if tone(song) * 2 ** (-1.5 / 12) <= frequency < tone(song) * 2 ** (2.5 / 12):
            return song
    return None


class Take:
    def __init__(self, song, frame):
        self.song = song
        self.start = frame  # the frame of the stream where it began
        self.frames = 0  # its sound, gaps left out
        self.dropout_frames = 0
        self.dropouts = []  # (frame, frames) of each gap inside it
        self.heard_at = time.monotonic()
        self.last_at = self.heard_at

    def seconds(self):
        return self.frames / float(RATE)


class Sound:
    """Reads the pipe on a thread of its own and keeps the takes."""

    def __init__(self, path, songs, keep=None):
        os.mkfifo(path)
        self.path, self.songs = path, songs
        self.keep = keep  # a file the raw sound is copied to, for looking at later
        self.lock = threading.Lock()
        self.takes = []
        self.frames = 0  # frames read in all
        self.opens = 0  # times the device opened the pipe
        self.gap = 0  # frames of exact silence at the end of what was read
        self.gap_since_block = 0  # exact silence since the last classed block
        self.block_crossings = 0
        self.block_frames = 0
        self.last_sign = None
        threading.Thread(target=self._read, daemon=True).start()

    # -- reading -------------------------------------------------------------------

    def _read(self):
        copy = open(self.keep, "wb") if self.keep else None
        while True:
            with open(self.path, "rb") as pipe:  # waits for the device to open it
                with self.lock:
                    self.opens += 1
                rest = b""
                while True:
                    data = pipe.read1(1 << 16)
                    if not data:
                        break
                    if copy:
                        copy.write(data)
                    data = rest + data
                    whole = len(data) // FRAME * FRAME
                    rest = data[whole:]
                    with self.lock:
                        self._feed(data[:whole])

    def _feed(self, data):
        """Splits the frames into exact silence and sound."""
        if self.gap:
            # A gap that goes on from the last chunk, however short its rest here.
            lead = (len(data) - len(data.lstrip(b"\0"))) // FRAME
            if lead:
                self._silence(lead)
                data = data[lead * FRAME:]
        at = 0
        for gap in re.finditer(rb"\x00{%d,}" % (MIN_GAP * FRAME), data):
            start = (gap.start() + FRAME - 1) // FRAME * FRAME
            end = gap.end() // FRAME * FRAME
            if end - start < MIN_GAP * FRAME:
                continue
            if start > at:
                self._sound(data[at:start])
            self._silence((end - start) // FRAME)
            at = end
        if at < len(data):
            self._sound(data[at:])

    def _silence(self, frames):
        if not self.gap:
            self._close_block(final=True)
        self.gap += frames
        self.gap_since_block += frames
        self.frames += frames

    def _sound(self, data):
        self.gap = 0
        offset = 0
        while offset < len(data):
            room = (BLOCK - self.block_frames) * FRAME
            piece = data[offset:offset + room]
            signs = piece[3::FRAME].translate(SIGN)  # the left channel's signs
            if self.last_sign is not None:
                signs = self.last_sign + signs
            # Bytes of 0 and 1: the XOR of the run with itself one sample on has a 1 bit
            # for each change of sign.
            self.block_crossings += (int.from_bytes(signs[:-1], "big") ^ int.from_bytes(signs[1:], "big")).bit_count()
            self.last_sign = signs[-1:]
            self.block_frames += len(piece) // FRAME
            self.frames += len(piece) // FRAME
            offset += len(piece)
            if self.block_frames >= BLOCK:
                self._close_block(final=False)

    def _close_block(self, final):
        frames, crossings = self.block_frames, self.block_crossings
        self.block_frames, self.block_crossings, self.last_sign = 0, 0, None
        if frames < (MIN_BLOCK if final else BLOCK):
            return  # too short to tell; a gap on either side still counts
        song = song_of(crossings * RATE / (2.0 * frames), self.songs)
        if song is None:
            return
        take = self.takes[-1] if self.takes else None
        now = time.monotonic()
        if take is None or take.song != song:
            take = Take(song, self.frames - frames)
            self.takes.append(take)
        elif self.gap_since_block:
            take.dropout_frames += self.gap_since_block
            take.dropouts.append((self.frames - frames - self.gap_since_block, self.gap_since_block))
        take.frames += frames
        take.last_at = now
        self.gap_since_block = 0

    # -- looking -------------------------------------------------------------------

    def snapshot(self):
        with self.lock:
            return list(self.takes)

    def sounding(self):
        """The song heard in the last 0.3 s, or None."""
        with self.lock:
            take = self.takes[-1] if self.takes else None
            if take and time.monotonic() - take.last_at < 0.3 and not self.gap:
                return take.song
            return None

    def silent_for(self):
        """Seconds of exact silence at the end of the stream so far."""
        with self.lock:
            return self.gap / float(RATE)

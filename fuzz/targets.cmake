# The fuzz harnesses and the libraries each one needs: fuzz/<name>_fuzz.cpp.
# Read by fuzz/CMakeLists.txt (libFuzzer build) and tests/fuzz/CMakeLists.txt (replay).
set(LYRIMO_FUZZ_TARGETS
    cdg              lyrimo_cdg_core
    zip              lyrimo_zip
    unzip_song       lyrimo_zip
    list_file        lyrimo_library_core
    song_entry       lyrimo_library_core
    filter_song_name lyrimo_library_build
    song_search      lyrimo_library_build
    sound_decoder    lyrimo_sound
    player           lyrimo_sound
    remote_command   lyrimo_remote_core
    http_request     lyrimo_remote_core
    video            lyrimo_sound)

# Lyrimo: the commands a developer needs. `make run` and `make test` do all the
# set-up on a fresh Debian 12 machine; both can be run again at any time.

SHELL := /bin/bash
JOBS  ?= $(shell nproc)

# Debian packages the build, the tests and the benchmarks need.
PACKAGES := build-essential cmake pkg-config qt6-base-dev libgl-dev libxcb1-dev \
            libmpg123-dev libsndfile1-dev libsdl2-dev libminizip-dev zlib1g-dev librubberband-dev libebur128-dev \
            libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev \
            qt6-httpserver-dev qt6-websockets-dev libqrencode-dev \
            libgtest-dev libgmock-dev libbenchmark-dev \
            weston qt6-wayland \
            xvfb xauth xdotool openbox x11-utils x11-xserver-utils dbus at-spi2-core python3-pyatspi imagemagick lame sox ffmpeg unzip fonts-liberation2 locales \
            desktop-file-utils libglib2.0-dev libglib2.0-bin xdg-user-dirs pulseaudio pulseaudio-utils librsvg2-bin appstream man-db lintian \
            clang libclang-rt-14-dev llvm python3 iproute2

# What only the benchmarks need: mpv, a peer the sound-under-load figures are set against.
BENCH_PACKAGES := mpv
# A real browser for the phone remote's end-to-end run and figures.
BROWSER_PACKAGES := chromium chromium-driver python3-selenium

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
LYRIMO_HOME ?= $(HOME)/Lyrimo

.PHONY: all deps build build-test test run bench soak package package-check fuzz tsan clean

all: build

# Installs only what is missing; runs apt-get update only when something is.
deps:
	@missing=$$(dpkg-query -W -f='$${db:Status-Status} $${Package}\n' $(PACKAGES) 2>/dev/null \
	    | awk '$$1=="installed"{print $$2}' | sort -u | comm -13 - <(printf '%s\n' $(PACKAGES) | sort -u)); \
	if [ -n "$$missing" ]; then \
	    echo "Installing Debian packages:" $$missing; \
	    $(SUDO) apt-get update -q && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q $$missing; \
	fi
	@if ! locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$$'; then \
	    echo "Generating the en_US.UTF-8 locale (used by the tests)"; \
	    $(SUDO) sed -i 's/^# *en_US.UTF-8 UTF-8/en_US.UTF-8 UTF-8/' /etc/locale.gen && $(SUDO) locale-gen; \
	fi

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLYRIMO_TESTS=OFF
	cmake --build build -j $(JOBS)

# The test build carries AddressSanitizer and UndefinedBehaviorSanitizer.
build-test: deps
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLYRIMO_SANITIZE=ON -DLYRIMO_WERROR=ON
	cmake --build build-test -j $(JOBS)

test: PACKAGES += $(BROWSER_PACKAGES)
test: build-test
	cd build-test && ctest --output-on-failure -j $(JOBS)

run: build
	@mkdir -p "$(LYRIMO_HOME)"
	@tools/install-demo "$(LYRIMO_HOME)" build || echo "The demo song could not be made; Lyrimo starts without it."
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	    echo "Lyrimo needs a graphical desktop: no DISPLAY or WAYLAND_DISPLAY is set."; \
	    echo "Start it from a terminal inside your desktop session (or try: xvfb-run make run)."; \
	    exit 1; \
	fi
	@echo "Starting Lyrimo with application folder $(LYRIMO_HOME)"
	cd "$(LYRIMO_HOME)" && exec "$(CURDIR)/build/lyrimo"

bench: PACKAGES += $(BENCH_PACKAGES) $(BROWSER_PACKAGES)
bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLYRIMO_TESTS=OFF -DLYRIMO_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	bench/run-all build-bench

# A 10-minute show of short songs through the release binary (bench/soak/soak): prints
# soak-rss-growth-mb, soak-fd-growth, soak-thread-growth, soak-songs-played,
# soak-wrong-songs and soak-dropout-ms. SOAK_SECONDS=90 make soak for a short one.
soak: PACKAGES += iproute2
soak: deps
	cmake -S . -B build-soak -DCMAKE_BUILD_TYPE=Release -DLYRIMO_TESTS=OFF
	cmake --build build-soak -j $(JOBS) --target lyrimo
	bench/soak/soak build-soak

# A Debian package of the release build (build/lyrimo_<version>_<arch>.deb), made by
# CPack from what `cmake --install` installs; its dependencies come from dpkg-shlibdeps.
package: build
	cd build && cpack -G DEB

# Checks the package without installing it on this machine: its dependencies resolve,
# its files validate, it starts under xvfb-run; then lists lintian's findings.
package-check: package
	tools/check-package build/lyrimo_*.deb

# libFuzzer harnesses of fuzz/ (clang, ASan+UBSan) in their own build folder: seeds made
# by our own tools, then each harness for FUZZ_SECONDS; prints fuzz-execs-<target>,
# fuzz-execs-per-s-<target> and fuzz-crashes. Findings land in build-fuzz/findings/<target>/.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	    -DCMAKE_CXX_COMPILER=clang++ -DLYRIMO_FUZZ=ON -DLYRIMO_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzzers lyrimo-cdg make-demo
	ASAN_OPTIONS=detect_leaks=0 fuzz/make-seeds build-fuzz/seeds build-fuzz
	fuzz/run-fuzzers build-fuzz build-fuzz/seeds $(FUZZ_SECONDS)

# ThreadSanitizer over the tests whose code runs on several threads: the player, the
# sound devices, the recorder, the library build (its walk runs on a worker) and the
# window playing songs.
# No suppressions. Qt, SDL and the other libraries are not built with ThreadSanitizer, and
# Qt's locks on Linux are futex calls it cannot see: Qt Gui's own image thread pool then
# looks racy in its new and delete. ignore_noninstrumented_modules leaves out only what
# those libraries do through the sanitizer's interceptors (allocation, memcpy, ...);
# every access our own code makes is still checked.
TSAN_TESTS := media_player_test key_change_player_test sdl_sound_device_test wave_recorder_test \
              library_ui_test playback_ui_test recording_ui_test video_picture_test
empty :=
space := $(empty) $(empty)
tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLYRIMO_TSAN=ON -DLYRIMO_WERROR=ON
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1" \
	    ctest --output-on-failure -R '^($(subst $(space),|,$(TSAN_TESTS)))$$'

clean:
	rm -rf build build-test build-bench build-soak build-fuzz build-tsan

# Lyrimo: the commands a developer needs. `make run` and `make test` do all the
# set-up on a fresh Debian 12 machine; both can be run again at any time.

SHELL := /bin/bash
JOBS  ?= $(shell nproc)

# Debian packages the build, the tests and the benchmarks need.
PACKAGES := build-essential cmake pkg-config qt6-base-dev libgl-dev \
            libmpg123-dev libsndfile1-dev libsdl2-dev libminizip-dev zlib1g-dev librubberband-dev \
            libgtest-dev libgmock-dev libbenchmark-dev \
            xvfb xauth xdotool openbox x11-utils dbus at-spi2-core python3-pyatspi imagemagick lame sox ffmpeg unzip fonts-liberation2 locales

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
LYRIMO_HOME ?= $(HOME)/Lyrimo

.PHONY: all deps build build-test test run bench clean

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

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLYRIMO_TESTS=OFF -DLYRIMO_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	bench/run-all build-bench

clean:
	rm -rf build build-test build-bench

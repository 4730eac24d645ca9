"""The phone remote end to end: the real Lyrimo (remote on from its settings) under an X
server with a window manager, read through its accessibility tree for the address and
the PIN it shows, and a phone-sized headless Chromium driven by Selenium: pair with the
PIN, press Play on the page and hear sound start (SDL's disk driver writes what the
device was handed into a file), press '+' on the window and see the page change.

Usage: remote_e2e.py LYRIMO WORK-FOLDER [SHOTS-FOLDER] [--bench]
With --bench it prints the figures remote-to-sound-ms, remote-state-ms and
remote-idle-cpu-pct instead of only checking.
"""

import os
import socket
import statistics
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

from e2e_common import Failure, say, wait_until
from remote_show import Show, activate_window, application, cpu_seconds, free_port, label, run, soon, stop, window_key

args = [a for a in sys.argv[1:] if a != "--bench"]
BENCH = "--bench" in sys.argv
LYRIMO, WORK = args[0], args[1]
SHOTS = args[2] if len(args) > 2 and args[2] else None
SHOW = Show(LYRIMO, WORK)


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                     "--disable-background-networking", "--user-data-dir=" + os.path.join(WORK, "chromium")):
        options.add_argument(argument)
    options.add_experimental_option("mobileEmulation", {"deviceMetrics": {"width": 360, "height": 740, "pixelRatio": 1}})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def main():
    SHOW.make()
    port = free_port()
    lyrimo = SHOW.start(port)
    driver = None
    try:
        app = application()
        url = label(app, r"http://[0-9.]+:%d/" % port)
        pin = label(app, r"PIN [0-9]{6}").split()[1]
        shown = url[len("http://"):].split(":")[0]
        if shown not in os.environ.get("NETNS_ADDRESSES", "").split():
            raise Failure("the window shows %s, not an address of the run's own network namespace" % url)
        say("the window shows %s (the namespace's own) and a PIN" % url)
        window_key("c")  # the next key closes the box

        driver = browser()
        driver.get(url)
        page = lambda css: driver.find_element(By.CSS_SELECTOR, css)
        wait_until("the pairing form", lambda: page("#pairing").is_displayed())
        if SHOTS:
            driver.save_screenshot(os.path.join(SHOTS, "remote-pairing.png"))
        page("#pin").send_keys("000000" if pin != "000000" else "111111")
        page("#pair").click()
        wait_until("a wrong PIN said", lambda: page("#pair-message").text == "Wrong PIN.")
        page("#pin").clear()
        page("#pin").send_keys(pin)
        page("#pair").click()
        wait_until("the show page", lambda: page("#show").is_displayed())
        wait_until("set 1's list", lambda: len(driver.find_elements(By.CSS_SELECTOR, "#list li")) == 3)
        say("paired; the page lists set 1")
        cookies = driver.get_cookies()
        if not cookies or not cookies[0].get("httpOnly") or cookies[0].get("sameSite") != "Strict":
            raise Failure("the session cookie is not HttpOnly and SameSite=Strict: %r" % cookies)
        if driver.execute_script("return document.cookie") != "":
            raise Failure("the page's script can read the session cookie")

        idle_cpu = None
        if BENCH:
            # One phone connected, nothing happening (no song played yet, so no sound
            # stream is open either): the CPU the whole process takes over 20 s.
            time.sleep(2)
            cpu0, t0 = cpu_seconds(lyrimo.pid), time.monotonic()
            time.sleep(20)
            cpu1, t1 = cpu_seconds(lyrimo.pid), time.monotonic()
            idle_cpu = 100.0 * (cpu1 - cpu0) / (t1 - t0)

        sound_delays, state_delays = [], []
        rounds = 5 if BENCH else 1
        for round_ in range(rounds):
            # Play on the page: sound starts.
            # The page notes when the click reached it (the driver's own click command
            # takes a couple of hundred milliseconds around it, which is not counted).
            before = SHOW.sound_size()
            driver.execute_script(
                "window.clickAt = 0; document.getElementById('space').addEventListener('click', () => {"
                " window.clickAt = performance.timeOrigin + performance.now(); }, {capture: true, once: true});")
            page("#space").click()
            try:
                started = soon("sound after Play on the page", lambda: SHOW.sounding_since(before), 15)
            except Failure as e:
                raise Failure("%s (the page says %r, shows %r, pairing shown: %s; %d bytes of sound)" % (
                    e, page("#message").text, page("#state").text, page("#pairing").is_displayed(), SHOW.sound_size()))
            # The disk driver writes each buffer as the callback hands it over: the
            # file's first sounding byte was handed to the device about now.
            heard = time.time() * 1000.0
            sound_delays.append(heard - driver.execute_script("return window.clickAt"))
            wait_until("the page showing the song play", lambda: page("#state").text == "Playing")
            if round_ == 0:
                say("Play on the page started the sound (%d bytes in)" % (started - before))
                if SHOTS:
                    time.sleep(1.2)
                    driver.save_screenshot(os.path.join(SHOTS, "remote-playing.png"))
            # A key on the window: the page changes.
            # The moment the page shows it is noted by the page itself (an observer the
            # driver puts in), so the driver's own polling is not counted.
            want = "Key +1"
            driver.execute_script(
                "window.shownAt = 0; const key = document.getElementById('key');"
                "new MutationObserver(() => { if (key.textContent === arguments[0] && !window.shownAt)"
                " window.shownAt = Date.now(); }).observe(key, {childList: true, characterData: true, subtree: true});",
                want)
            activate_window()
            pressed = time.time()
            run("xdotool", "key", "plus")
            soon("the page showing the key", lambda: page("#key").text == want, 10)
            state_delays.append(driver.execute_script("return window.shownAt") - pressed * 1000.0)
            window_key("minus")
            wait_until("the page showing the key back", lambda: page("#key").text == "Key 0", 10)
            page("#space").click()
            wait_until("the page showing the song stopped", lambda: page("#state").text == "Stopped")
            time.sleep(0.3)
        say("'+' on the window reached the page")

        if BENCH:
            # For comparison: the space bar pressed on the window itself.
            window_delays = []
            for _ in range(3):
                activate_window()
                before = SHOW.sound_size()
                pressed = time.monotonic()
                run("xdotool", "key", "space")
                soon("sound after space on the window", lambda: SHOW.sounding_since(before), 15)
                window_delays.append((time.monotonic() - pressed) * 1000.0)
                time.sleep(0.5)
                run("xdotool", "key", "space")
                time.sleep(0.5)
            say("space on the window to sound: %.1f ms (median of 3)" % statistics.median(window_delays))
            print("remote-to-sound-ms %.1f" % statistics.median(sound_delays))
            print("remote-state-ms %.1f" % statistics.median(state_delays))
            print("remote-idle-cpu-pct %.3f" % idle_cpu)
        if SHOTS:
            driver.execute_script("window.scrollTo(0, document.body.scrollHeight)")
            driver.save_screenshot(os.path.join(SHOTS, "remote-list.png"))

        # Off on the window: the page's next command finds the port closed.
        window_key("r")
        wait_until("the port closed", lambda: connect_refused(url), 10)
        say("'r' closed the port")
    finally:
        if driver:
            driver.quit()
        out = stop(lyrimo)
        if out:
            print(out)


def connect_refused(url):
    host, port = url[len("http://"):].rstrip("/").rsplit(":", 1)
    try:
        socket.create_connection((host, int(port)), timeout=1).close()
        return False
    except ConnectionRefusedError:
        return True


try:
    main()
except Failure as e:
    say("FAILED: %s" % e)
    sys.exit(1)

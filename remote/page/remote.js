// The phone remote's page: pairs with the PIN, sends the show's commands, and shows the
// show's state as the laptop pushes it over the live socket. Text from the laptop is
// only ever set as text, never as markup.
"use strict";

const $ = (id) => document.getElementById(id);
let live = null;
let shownSet = 0;

function post(path, body) {
  return fetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Lyrimo-Remote": "1" },
    body: JSON.stringify(body),
    credentials: "same-origin",
  });
}

function say(text) { $("message").textContent = text; }

async function send(command) {
  try {
    const answer = await post("/command", command);
    if (answer.status === 401) return showPairing("Pair again: the remote was turned off or restarted.");
    if (!answer.ok) { say(answer.status === 409 ? "Not now." : "Refused."); return null; }
    say("");
    return await answer.json();
  } catch (e) {
    say("The laptop does not answer.");
    return null;
  }
}

function clock(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
}

function signed(n) { return (n > 0 ? "+" : "") + n; }

function pressed(button, on) { button.setAttribute("aria-pressed", on ? "true" : "false"); }

function render(state) {
  $("set-song").textContent = state.setSong;
  $("state").textContent = state.playing ? "Playing" : "Stopped";
  $("song").textContent = state.song || "No song";
  $("position").textContent = clock(state.pos) + " / " + clock(state.len);
  $("key").textContent = "Key " + signed(state.key);
  $("offset").textContent = signed(state.offset) + " ms";
  pressed($("timer"), state.timer);
  pressed($("level"), state.level);
  shownSet = state.shownSet;
  for (const b of $("sets").children)
    b.setAttribute("aria-current", Number(b.dataset.set) === shownSet ? "true" : "false");
  $("list-title").textContent = shownSet ? "Set " + shownSet : "Set";
  const list = $("list");
  list.replaceChildren();
  state.list.forEach((name, row) => {
    const item = document.createElement("li");
    if (row === state.next) item.setAttribute("aria-current", "true");
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = (row + 1) + ". " + name;
    b.setAttribute("aria-label", "Play next: " + name);
    b.addEventListener("click", () => send({ do: "row", set: shownSet, row: row }));
    item.append(b);
    list.append(item);
  });
}

function connect() {
  if (live) return;
  live = new WebSocket("ws://" + location.host + "/live");
  live.onmessage = (e) => render(JSON.parse(e.data));
  live.onclose = () => {
    live = null;
    setTimeout(start, 2000);
  };
}

function showPairing(text) {
  $("show").hidden = true;
  $("pairing").hidden = false;
  $("pair-message").textContent = text || "";
  $("pin").focus();
  return null;
}

async function start() {
  let answer;
  try {
    answer = await fetch("/state", { credentials: "same-origin" });
  } catch (e) {
    setTimeout(start, 2000);
    return;
  }
  if (answer.status === 401) { showPairing(); return; }
  if (!answer.ok) { setTimeout(start, 2000); return; }
  render(await answer.json());
  $("pairing").hidden = true;
  $("show").hidden = false;
  connect();
}

function setUp() {
  for (let n = 1; n <= 10; ++n) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = n;
    b.dataset.set = n;
    b.setAttribute("aria-label", "Set " + n);
    b.addEventListener("click", () => send({ do: "set", set: n }));
    $("sets").append(b);
  }
  $("space").addEventListener("click", () => send({ do: "space" }));
  $("key-up").addEventListener("click", () => send({ do: "key", step: 1 }));
  $("key-down").addEventListener("click", () => send({ do: "key", step: -1 }));
  $("offset-up").addEventListener("click", () => send({ do: "offset", step: 1 }));
  $("offset-down").addEventListener("click", () => send({ do: "offset", step: -1 }));
  $("timer").addEventListener("click", () => send({ do: "timer" }));
  $("level").addEventListener("click", () => send({ do: "level" }));
  $("pair-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    let answer;
    try {
      answer = await post("/pair", { pin: $("pin").value.trim() });
    } catch (err) {
      $("pair-message").textContent = "The laptop does not answer.";
      return;
    }
    if (answer.ok) { $("pin").value = ""; start(); return; }
    const body = await answer.json().catch(() => ({}));
    $("pair-message").textContent =
      answer.status === 429 ? "Too many wrong PINs: wait " + body.seconds + " s." :
      body.error === "wrong PIN" ? "Wrong PIN." :
      body.error === "four phones are paired already" ? "Four phones are paired already." : "Refused.";
  });
  $("search-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    const text = $("search").value.trim();
    if (!text) return;
    const answer = await send({ do: "search", text: text });
    const results = $("results");
    results.replaceChildren();
    if (!answer) return;
    if (answer.results.length === 0) say("No match.");
    for (const found of answer.results) {
      const item = document.createElement("li");
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = found.name;
      b.setAttribute("aria-label", "Play next: " + found.name);
      b.addEventListener("click", async () => {
        if (await send({ do: "next", song: found.song })) {
          say("Next: " + found.name);
          results.replaceChildren();
        }
      });
      item.append(b);
      results.append(item);
    }
  });
  start();
}

setUp();

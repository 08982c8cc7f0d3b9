// Follows the player through GET /api/state and drives it through POST /api/control. The page never
// plays the audio itself: the source's media child does.
(function () {
	"use strict";

	const POLL_MS = 500;
	const MAX_BACKOFF_MS = 5000;

	// ?panel: the control panel layout, for an OBS browser dock.
	if (new URLSearchParams(location.search).has("panel")) document.documentElement.classList.add("panel");

	const $ = (id) => document.getElementById(id);
	const card = $("card");
	let cover = $("cover");
	const coverFallback = $("cover-fallback");
	const title = $("title");
	const artist = $("artist");
	const album = $("album");
	const statusText = $("status-text");
	const elapsed = $("elapsed");
	const total = $("total");
	const progress = $("progress");
	const fill = $("progress-fill");
	const knob = $("progress-knob");
	const shuffle = $("shuffle");
	const upNext = $("up-next");
	const upNextText = $("up-next-text");
	const lyricsLine = $("lyrics");
	const form = $("folder-form");
	const folderPath = $("folder-path");
	const folderError = $("folder-error");

	// The last state and when it arrived, for a clock that moves between polls.
	let state = null;
	let receivedAt = 0;
	let shownKey = null;
	let backoff = 0;
	let pollTimer = 0;
	let upNextKey = null;
	// The current track's synced lyrics when the theme shows them: its id, and the lines once in.
	let lyricsId = null;
	let lyricLines = [];
	let lyricShown = -2;

	// Measurements for the tests: when the first track was painted, each poll's round trip, and how late
	// each lyric line came by the page's own clock.
	const metrics = (window.__vesper = { firstTrackPaintedAt: null, pollLatencies: [], lyricChanges: [] });

	function formatTime(seconds) {
		if (!isFinite(seconds) || seconds < 0) seconds = 0;
		const s = Math.floor(seconds);
		const h = Math.floor(s / 3600);
		const m = Math.floor((s % 3600) / 60);
		const sec = String(s % 60).padStart(2, "0");
		return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${sec}` : `${m}:${sec}`;
	}

	function currentPosition() {
		if (!state) return 0;
		let position = state.position;
		if (state.playing) position += (performance.now() - receivedAt) / 1000;
		return state.duration > 0 ? Math.min(position, state.duration) : position;
	}

	function setTitle(text) {
		title.classList.remove("scrolling");
		title.replaceChildren(Object.assign(document.createElement("span"), { textContent: text }));
		// Long titles scroll instead of overflowing.
		requestAnimationFrame(() => {
			const box = title.parentElement.clientWidth;
			const width = title.scrollWidth;
			if (width <= box) return;
			const copy = Object.assign(document.createElement("span"), { textContent: text });
			copy.setAttribute("aria-hidden", "true");
			title.appendChild(copy);
			const distance = title.firstChild.offsetWidth + 64;
			const speed = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--vmv-marquee-speed")) || 40;
			title.style.setProperty("--marquee-distance", `-${distance}px`);
			title.style.setProperty("--marquee-duration", `${(distance / speed) * 1.14}s`);
			title.classList.add("scrolling");
		});
	}

	// The cover is loaded off screen and swapped in once it has arrived, so a track change never shows
	// an empty frame; when there is none (404), the vinyl stands in.
	let coverRequest = 0;
	function showCover(url) {
		const request = ++coverRequest;
		const fallback = () => {
			if (request !== coverRequest) return;
			cover.hidden = true;
			coverFallback.hidden = false;
		};
		if (!url) return fallback();
		const next = new Image();
		next.onload = () => {
			if (request !== coverRequest) return;
			next.id = cover.id;
			next.className = cover.className;
			next.alt = "";
			cover.replaceWith(next);
			cover = next;
			coverFallback.hidden = true;
		};
		next.onerror = fallback;
		next.src = url;
	}

	// A track's picture: its folder's cover, else the one in its own tags (the server answers 404 when
	// it has neither).
	const artUrl = (track) => track.coverUrl || `/art/${track.id}`;

	function look(s) {
		if (!s || !s.track) return "idle";
		if (s.playing) return "playing";
		return s.stopped ? "stopped" : "paused";
	}

	function render(next) {
		state = next;
		receivedAt = performance.now();
		const track = next.track;
		const mode = look(next);
		card.classList.toggle("idle", mode === "idle");
		card.classList.toggle("playing", mode === "playing");
		card.classList.toggle("paused", mode === "paused");
		card.classList.toggle("stopped", mode === "stopped");
		card.classList.remove("offline");
		statusText.textContent =
			mode === "idle" ? "Idle" : mode === "playing" ? "Now playing" : mode === "paused" ? "Paused" : "Stopped";
		shuffle.setAttribute("aria-pressed", String(!!next.shuffle));

		const key = track ? `${track.id}#${next.index}` : "";
		if (key !== shownKey) {
			const first = shownKey === null || shownKey === "";
			shownKey = key;
			if (track) {
				setTitle(track.title);
				artist.textContent = track.artist || "";
				album.textContent = track.album || "";
				album.classList.toggle("single", track.kind === "single");
				showCover(artUrl(track));
				if (!first) {
					card.classList.remove("changing");
					void card.offsetWidth; // restart the animation
					card.classList.add("changing");
				}
				if (metrics.firstTrackPaintedAt === null)
					requestAnimationFrame(() => (metrics.firstTrackPaintedAt = performance.now()));
			} else {
				setTitle("Nothing playing");
				artist.textContent = "";
				album.textContent = "";
				album.classList.remove("single");
				showCover(null);
			}
		}
		drawClock();
		showUpNext(next);
		loadLyrics(next);
	}

	// The lyrics block, when the theme shows it (--vmv-lyrics-display): the track's synced lines, asked
	// for once per track, and the line its clock has reached, drawn by the frame loop.
	async function loadLyrics(s) {
		if (getComputedStyle(lyricsLine).display === "none") {
			lyricsId = null;
			lyricLines = [];
			return;
		}
		const id = s.track ? s.track.id : "";
		if (id === lyricsId) return;
		lyricsId = id;
		lyricLines = [];
		drawLyrics();
		if (!id) return;
		try {
			const res = await fetch(`/api/lyrics/${encodeURIComponent(id)}`, { cache: "no-store" });
			const body = res.ok ? await res.json() : null;
			if (lyricsId !== id) return; // another track meanwhile
			lyricLines = body && body.synced ? body.lines : [];
		} catch (e) {
			if (lyricsId === id) lyricsId = null; // asked again at the next poll
		}
		drawLyrics();
	}

	function drawLyrics() {
		let at = -1;
		if (state && state.track && !state.stopped) {
			const position = currentPosition();
			for (let i = 0; i < lyricLines.length && lyricLines[i].time <= position; i++) at = i;
		}
		if (at === lyricShown) return;
		lyricShown = at;
		lyricsLine.textContent = at >= 0 ? lyricLines[at].text : "";
		if (at >= 0) metrics.lyricChanges.push({ line: at, late: currentPosition() - lyricLines[at].time });
		lyricsLine.classList.toggle("none", at < 0);
	}

	// The "Up next" line, when the theme shows it: the next track of the play order, asked for only when
	// the order may have moved (another track, shuffle, loop or library).
	async function showUpNext(s) {
		if (getComputedStyle(upNext).display === "none") {
			upNextKey = null;
			return;
		}
		const key = s.track ? `${s.track.id}#${s.index}#${s.queueLength}#${s.shuffle}#${s.loop}` : "";
		if (key === upNextKey) return;
		upNextKey = key;
		let text = "";
		try {
			const res = await fetch("/api/queue?limit=1", { cache: "no-store" });
			const [t] = res.ok ? await res.json() : [];
			if (t) text = t.artist ? `${t.title} \u2014 ${t.artist}` : t.title;
		} catch (e) {
			if (upNextKey === key) upNextKey = null; // asked again at the next poll
			return;
		}
		if (upNextKey !== key) return; // a later answer is coming
		upNextText.textContent = text;
		upNext.classList.toggle("none", !text);
	}

	function drawClock() {
		const duration = state && state.track ? state.duration : 0;
		const position = currentPosition();
		const fraction = duration > 0 ? Math.min(1, position / duration) : 0;
		fill.style.width = `${fraction * 100}%`;
		knob.style.left = `${fraction * 100}%`;
		elapsed.textContent = formatTime(position);
		total.textContent = formatTime(duration);
		progress.setAttribute("aria-valuemax", String(duration));
		progress.setAttribute("aria-valuenow", String(position));
	}

	function tick() {
		if (state && state.playing) drawClock();
		if (lyricLines.length) drawLyrics();
		requestAnimationFrame(tick);
	}

	async function poll() {
		clearTimeout(pollTimer);
		const started = performance.now();
		try {
			const res = await fetch("/api/state", { cache: "no-store" });
			if (!res.ok) throw new Error(`status ${res.status}`);
			const next = await res.json();
			metrics.pollLatencies.push(performance.now() - started);
			if (metrics.pollLatencies.length > 2000) metrics.pollLatencies.shift();
			backoff = 0;
			render(next);
			pollTimer = setTimeout(poll, POLL_MS);
		} catch (e) {
			// Server gone (source removed, OBS restarting): back off, keep the last picture, dimmed.
			backoff = backoff ? Math.min(MAX_BACKOFF_MS, backoff * 2) : 1000;
			card.classList.add("offline");
			pollTimer = setTimeout(poll, backoff);
		}
	}

	async function control(body) {
		try {
			const res = await fetch("/api/control", {
				method: "POST",
				headers: { "Content-Type": "application/json" },
				body: JSON.stringify(body),
			});
			if (res.ok) render(await res.json());
		} catch (e) {
			poll();
		}
	}

	document.querySelectorAll("[data-cmd]").forEach((button) =>
		button.addEventListener("click", () => control({ cmd: button.dataset.cmd }))
	);

	shuffle.addEventListener("click", () => control({ cmd: "shuffle", enabled: !(state && state.shuffle) }));

	progress.addEventListener("click", (event) => {
		if (!state || !state.track || !(state.duration > 0)) return;
		const rect = progress.getBoundingClientRect();
		const fraction = Math.min(1, Math.max(0, (event.clientX - rect.left) / rect.width));
		control({ cmd: "seek", seconds: Math.round(fraction * state.duration * 1000) / 1000 });
	});

	$("folder-toggle").addEventListener("click", () => {
		form.hidden = false;
		folderError.textContent = "";
		folderPath.focus();
	});
	$("folder-cancel").addEventListener("click", () => (form.hidden = true));

	form.addEventListener("submit", async (event) => {
		event.preventDefault();
		const root = folderPath.value.trim();
		folderError.textContent = "";
		try {
			const res = await fetch("/api/library", {
				method: "POST",
				headers: { "Content-Type": "application/json" },
				body: JSON.stringify({ root }),
			});
			const body = await res.json();
			if (res.ok) {
				form.hidden = true;
				render(body);
			} else {
				folderError.textContent = body.error || `Error ${res.status}`;
			}
		} catch (e) {
			folderError.textContent = "The player did not answer.";
		}
	});

	requestAnimationFrame(tick);
	poll();
})();

// The control panel's own tools (the page opened with ?panel): search the library and play a track now
// or queue it; the request queue, to reorder and remove; and, for the folder form on either page, a
// folder chooser. Names from viewers are shown as text only.
(function () {
	"use strict";

	const $ = (id) => document.getElementById(id);
	const panel = document.documentElement.classList.contains("panel");

	async function call(method, url, body) {
		const init = { method, cache: "no-store" };
		if (body !== undefined) {
			init.headers = { "Content-Type": "application/json" };
			init.body = JSON.stringify(body);
		}
		const res = await fetch(url, init);
		let answer = null;
		try {
			answer = await res.json();
		} catch (e) {}
		if (!res.ok) throw new Error((answer && answer.error) || `Error ${res.status}`);
		return answer;
	}

	function element(tag, className, text) {
		const e = document.createElement(tag);
		if (className) e.className = className;
		if (text !== undefined) e.textContent = text;
		return e;
	}

	function button(label, title, onClick) {
		const b = element("button", "mini", label);
		b.type = "button";
		b.title = title;
		b.setAttribute("aria-label", title);
		b.addEventListener("click", onClick);
		return b;
	}

	const trackLine = (t) => (t.artist ? `${t.title} \u2014 ${t.artist}` : t.title);

	// Folder chooser: the folders inside the one in the path box; a click goes in, Up goes out.
	const folderPath = $("folder-path");
	const folderList = $("folder-list");
	const folderCount = $("folder-count");
	let folderParent = null;
	let folderHome = null;
	let listing = 0;

	async function browse(path, typed) {
		const ask = ++listing;
		try {
			const answer = await call("GET", `/api/folders${path ? `?path=${encodeURIComponent(path)}` : ""}`);
			if (ask !== listing) return;
			if (!typed) folderPath.value = answer.path; // (never under the cursor of one typing)
			folderParent = answer.parent;
			folderHome = answer.home || null;
			$("folder-up").disabled = !folderParent;
			folderCount.textContent = answer.audioFiles ? `${answer.audioFiles} audio files here` : "";
			folderList.replaceChildren(
				...answer.folders.map((f) => {
					const item = element("li");
					const open = element("button", "folder-item", f.name);
					open.type = "button";
					open.addEventListener("click", () => browse(f.path));
					item.appendChild(open);
					return item;
				})
			);
			$("folder-error").textContent = "";
		} catch (e) {
			if (ask !== listing) return;
			folderList.replaceChildren();
			folderCount.textContent = "";
			if (!typed) $("folder-error").textContent = e.message;
		}
	}

	$("folder-toggle").addEventListener("click", () => browse(folderPath.value.trim()));
	// A path typed or pasted is listed too, once the typing pauses.
	let typingTimer = 0;
	folderPath.addEventListener("input", () => {
		clearTimeout(typingTimer);
		typingTimer = setTimeout(() => folderPath.value.trim() && browse(folderPath.value.trim(), true), 300);
	});
	$("folder-up").addEventListener("click", () => folderParent && browse(folderParent));
	$("folder-home").addEventListener("click", () => browse(folderHome || ""));

	if (!panel) return;
	$("panel-tools").hidden = false;

	// Requests: polled while the panel is open, drawn again only when they changed.
	const requestsList = $("requests");
	const note = $("requests-note");
	let shownRequests = null;

	function say(text) {
		note.textContent = text;
	}

	function drawRequests(entries) {
		const key = JSON.stringify(entries);
		if (key === shownRequests) return;
		shownRequests = key;
		const waiting = entries.filter((e) => e.position > 0);
		$("requests-count").textContent = waiting.length ? `(${waiting.length})` : "";
		requestsList.replaceChildren(
			...entries.map((e) => {
				const item = element("li", e.playing ? "request playing" : "request");
				const text = element("span", "item-text");
				text.appendChild(element("span", "place", e.playing ? "Now" : `${e.position}.`));
				text.appendChild(element("span", "what", trackLine(e.track)));
				if (e.requester) text.appendChild(element("span", "who", `requested by ${e.requester}`));
				item.appendChild(text);
				if (!e.playing) {
					const n = e.position;
					if (n > 1) item.appendChild(button("\u2191", "Earlier", () => move(n, n - 1)));
					if (n < waiting.length) item.appendChild(button("\u2193", "Later", () => move(n, n + 1)));
					item.appendChild(button("\u2715", "Remove", () => remove(n)));
				}
				return item;
			})
		);
		if (!entries.length) requestsList.appendChild(element("li", "empty", "No requests waiting"));
	}

	async function refreshRequests() {
		try {
			drawRequests(await call("GET", "/api/requests"));
		} catch (e) {}
	}

	async function move(from, to) {
		try {
			drawRequests(await call("POST", "/api/requests/move", { from, to }));
		} catch (e) {
			say(e.message);
			refreshRequests();
		}
	}

	async function remove(position) {
		try {
			drawRequests(await call("DELETE", `/api/requests/${position}`));
		} catch (e) {
			say(e.message);
			refreshRequests();
		}
	}

	// Search: as one types (a short pause first), best first.
	const input = $("search-input");
	const results = $("search-results");
	let searchTimer = 0;
	let searching = 0;

	async function search() {
		const q = input.value.trim();
		const ask = ++searching;
		if (!q) {
			results.replaceChildren();
			return;
		}
		try {
			const tracks = await call("GET", `/api/search?q=${encodeURIComponent(q)}&limit=20`);
			if (ask !== searching) return;
			results.replaceChildren(
				...tracks.map((t) => {
					const item = element("li", "result");
					const text = element("span", "item-text");
					text.appendChild(element("span", "what", trackLine(t)));
					if (t.album) text.appendChild(element("span", "who", t.album));
					item.appendChild(text);
					item.appendChild(button("\u25B6", "Play now", () => choose(t, true)));
					item.appendChild(button("+", "Queue", () => choose(t, false)));
					return item;
				})
			);
			if (!tracks.length) results.appendChild(element("li", "empty", "Nothing found"));
		} catch (e) {
			if (ask === searching) results.replaceChildren(element("li", "empty", e.message));
		}
	}

	async function choose(track, now) {
		try {
			await call("POST", "/api/request", now ? { id: track.id, now: true } : { id: track.id });
			say(now ? `Playing ${track.title}` : `Queued ${track.title}`);
		} catch (e) {
			say(e.message);
		}
		refreshRequests();
	}

	input.addEventListener("input", () => {
		clearTimeout(searchTimer);
		searchTimer = setTimeout(search, 200);
	});
	$("search-form").addEventListener("submit", (event) => {
		event.preventDefault();
		clearTimeout(searchTimer);
		search();
	});

	refreshRequests();
	setInterval(refreshRequests, 1000);
})();

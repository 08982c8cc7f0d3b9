// Which pages may use the player's server, seen from a real Chromium: the overlay itself (the source's
// browser, a dock, a tab the user opens) keeps working, while a page of another site cannot load the
// streamer's audio or covers, nor read the player's state.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { join } from "node:path";
import { makeLibrary, startRunner, launchBrowser, openOverlay, getState, tempDir, removeDir } from "./harness.mjs";

let dir, runner, browser, site, sitePort;

before(async () => {
	dir = tempDir();
	makeLibrary(join(dir, "library"), 10);
	runner = await startRunner([join(dir, "library")]);
	browser = await launchBrowser();
	// Another site: served from "localhost", which is not the player's own 127.0.0.1.
	site = createServer((req, res) => {
		res.writeHead(200, { "Content-Type": "text/html" });
		res.end("<!doctype html><title>elsewhere</title>");
	});
	await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
	sitePort = site.address().port;
});

after(async () => {
	site?.close();
	await browser?.close();
	await runner?.stop();
	removeDir(dir);
});

async function playingTrack() {
	for (let i = 0; i < 100; i++) {
		const s = await getState(runner.base);
		if (s.track && s.track.coverUrl) return s.track;
		await new Promise((r) => setTimeout(r, 100));
	}
	throw new Error("no track with a cover");
}

test("the overlay opened as a page or a dock works", async () => {
	const track = await playingTrack();
	for (const url of [runner.url, `${runner.url}?panel`]) {
		const page = await openOverlay(browser, url);
		await page.waitForFunction((title) => document.querySelector("#title span")?.textContent === title, track.title);
		// Its own cover loads, and its commands reach the player.
		await page.waitForFunction(() => document.querySelector("#cover").naturalWidth > 0);
		const answer = await page.evaluate(async () => (await fetch("/api/control", { method: "POST", body: '{"cmd":"pause"}' })).status);
		assert.equal(answer, 200);
		assert.equal((await getState(runner.base)).playing, false);
		await page.evaluate(async () => fetch("/api/control", { method: "POST", body: '{"cmd":"play"}' }));
		await page.close();
	}
});

test("a page of another site cannot load the player's files or state", async () => {
	const track = await playingTrack();
	const page = await browser.newPage();
	await page.goto(`http://localhost:${sitePort}/`);
	const outcome = await page.evaluate(
		async ({ base, track }) => {
			const load = (element, url) =>
				new Promise((resolve) => {
					element.onload = element.oncanplay = () => resolve("loaded");
					element.onerror = () => resolve("refused");
					element.src = url;
					setTimeout(() => resolve("no answer"), 5000);
				});
			const image = await load(new Image(), base + track.coverUrl);
			const audio = await load(document.createElement("audio"), base + track.audioUrl);
			let state;
			try {
				const res = await fetch(base + "/api/state", { mode: "no-cors" });
				state = res.type === "opaque" ? "opaque" : String(res.status);
			} catch (e) {
				state = "refused";
			}
			return { image, audio, state };
		},
		{ base: runner.base, track }
	);
	assert.equal(outcome.image, "refused");
	assert.equal(outcome.audio, "refused");
	assert.notEqual(outcome.state, "200", "the state is never readable");
	const played = (await getState(runner.base)).playing;
	await page.evaluate(async (base) => {
		await fetch(base + "/api/control", { method: "POST", mode: "no-cors", body: '{"cmd":"pause"}' }).catch(() => {});
	}, runner.base);
	assert.equal((await getState(runner.base)).playing, played, "a command from another site does not run");
	await page.close();
});

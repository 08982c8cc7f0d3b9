// The overlay page in headless Chromium against the real server of a running plug-in.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, copyFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeLibrary, startRunner, launchBrowser, openOverlay, getState, tempDir, removeDir, repo, ffmpeg } from "./harness.mjs";

let dir, runner, browser;
const screenshots = process.env.UPDATE_SCREENSHOTS ? join(repo, "docs") : null;

async function shot(page, name) {
	if (!screenshots) return;
	mkdirSync(screenshots, { recursive: true });
	await page.mouse.move(999, 249); // no hover: the stream's picture
	await page.waitForTimeout(700);
	await page.screenshot({ path: join(screenshots, name), omitBackground: true });
}

before(async () => {
	dir = tempDir();
	makeLibrary(join(dir, "library"));
	mkdirSync(join(dir, "empty"));
	runner = await startRunner([join(dir, "library")]);
	browser = await launchBrowser();
});

after(async () => {
	await browser?.close();
	await runner?.stop();
	removeDir(dir);
});

async function waitForPlaying(base) {
	for (let i = 0; i < 100; i++) {
		const s = await getState(base);
		if (s.playing && s.track) return s;
		await new Promise((r) => setTimeout(r, 100));
	}
	throw new Error("the player never played");
}

test("the card shows the current track with its cover", async () => {
	const state = await waitForPlaying(runner.base);
	const page = await openOverlay(browser, runner.url);
	await page.waitForFunction(() => document.querySelector("#card").classList.contains("playing"));
	assert.equal(await page.textContent("#title span"), state.track.title);
	assert.equal(await page.textContent("#artist"), "Ann Artist");
	assert.equal(await page.textContent("#album"), "Coastline");
	await page.waitForFunction(() => {
		const img = document.querySelector("#cover");
		return !img.hidden && img.naturalWidth === 256;
	});
	assert.equal(await page.getAttribute("#cover", "src"), state.track.coverUrl);
	await shot(page, "overlay-playing.png");
	await page.close();
});

test("next from the page changes the track and the card", async () => {
	const page = await openOverlay(browser, runner.url);
	await page.waitForFunction(() => document.querySelector("#card").classList.contains("playing"));
	const before = await getState(runner.base);
	await page.hover("#card");
	await page.click('[data-cmd="next"]');
	await page.waitForFunction((old) => document.querySelector("#title span").textContent !== old, before.track.title);
	const after = await getState(runner.base);
	assert.equal(after.index, (before.index + 1) % before.queueLength);
	assert.equal(await page.textContent("#title span"), after.track.title);
	await page.close();
});

test("pause changes the look and stops the clock", async () => {
	const page = await openOverlay(browser, runner.url);
	await page.waitForFunction(() => document.querySelector("#card").classList.contains("playing"));
	await page.hover("#card");
	await page.click('[data-cmd="toggle"]');
	await page.waitForFunction(() => document.querySelector("#card").classList.contains("paused"));
	assert.equal(await page.textContent("#status-text"), "Paused");
	const first = await page.textContent("#elapsed");
	await page.waitForTimeout(1500);
	assert.equal(await page.textContent("#elapsed"), first);
	assert.equal((await getState(runner.base)).playing, false);
	await shot(page, "overlay-paused.png");
	await page.hover("#card");
	await page.click('[data-cmd="toggle"]'); // and on again
	await page.waitForFunction(() => document.querySelector("#card").classList.contains("playing"));
	await page.close();
});

test("a click on the bar seeks", async () => {
	const state = await waitForPlaying(runner.base);
	const page = await openOverlay(browser, runner.url);
	await page.waitForFunction(() => document.querySelector("#card").classList.contains("playing"));
	const bar = await page.locator("#progress").boundingBox();
	await page.mouse.click(bar.x + bar.width * 0.75, bar.y + bar.height / 2);
	const target = state.duration * 0.75;
	let position = 0;
	for (let i = 0; i < 40; i++) {
		position = (await getState(runner.base)).position;
		if (Math.abs(position - target) < 2.5) break;
		await page.waitForTimeout(100);
	}
	assert.ok(Math.abs(position - target) < 2.5, `position ${position}, wanted about ${target}`);
	// Right after a seek the child may still report its old clock for a poll or two: the card follows.
	let shown = "";
	for (let i = 0; i < 30; i++) {
		shown = await page.textContent("#elapsed");
		const [m, s] = shown.split(":").map(Number);
		if (Math.abs(m * 60 + s - target) < 3) break;
		await page.waitForTimeout(100);
	}
	const [m, s] = shown.split(":").map(Number);
	assert.ok(Math.abs(m * 60 + s - target) < 3, `the card shows ${shown}`);
	await page.close();
});

test("the folder form shows the error of a folder without audio", async () => {
	const page = await openOverlay(browser, runner.url);
	await page.waitForFunction(() => document.querySelector("#card").classList.contains("playing"));
	assert.equal(await page.isVisible("#folder-form"), false);
	await page.hover("#card");
	await page.click("#folder-toggle");
	await page.fill("#folder-path", join(dir, "empty"));
	await page.click('#folder-form button[type="submit"]');
	await page.waitForFunction(() => document.querySelector("#folder-error").textContent !== "");
	assert.equal(await page.textContent("#folder-error"), "No audio found in playlist");
	// A folder typed wrong does not end the music: the player plays on what it played.
	const state = await getState(runner.base);
	assert.equal(state.playing, true);
	assert.ok(state.queueLength > 0);
	assert.equal(await page.evaluate(() => document.querySelector("#card").classList.contains("idle")), false);
	await page.click("#folder-cancel");
	// A folder with audio plays again.
	await page.click("#folder-toggle");
	await page.fill("#folder-path", join(dir, "library"));
	await page.click('#folder-form button[type="submit"]');
	await page.waitForFunction(() => document.querySelector("#folder-form").hidden);
	await page.waitForFunction(() => document.querySelector("#card").classList.contains("playing"));
	await page.close();
});

test("an empty playlist shows the idle look", async () => {
	const idle = await startRunner([], ["--empty"]);
	try {
		const page = await openOverlay(browser, idle.url);
		await page.waitForFunction(() => document.querySelector("#card").classList.contains("idle"));
		assert.equal(await page.textContent("#title span"), "Nothing playing");
		assert.equal(await page.textContent("#status-text"), "Idle");
		assert.equal(await page.isVisible("#cover-fallback"), true);
		// The controls never show on the stream picture; the idle card itself fades away by default.
		assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector("#controls")).opacity), "0");
		await page.waitForFunction(() => getComputedStyle(document.querySelector("#card")).opacity === "0");
		// The picture in docs/ shows it kept on screen with a custom property.
		await page.addStyleTag({ content: ":root { --vmv-idle-opacity: 0.55; }" });
		await page.waitForFunction(() => getComputedStyle(document.querySelector("#card")).opacity === "0.55");
		await shot(page, "overlay-idle.png");
		await page.close();
	} finally {
		await idle.stop();
	}
});

test("the control panel layout fits a narrow dock and shows its controls", async () => {
	await waitForPlaying(runner.base);
	const page = await browser.newPage({ viewport: { width: 320, height: 640 } });
	await page.goto(`${runner.url}?panel`);
	await page.waitForFunction(() => document.querySelector("#card").classList.contains("playing"));
	await page.mouse.move(0, 0); // no hover needed
	for (const selector of ["#controls", ".tools"])
		assert.equal(await page.evaluate((s) => getComputedStyle(document.querySelector(s)).opacity, selector), "1");
	// Upright: the cover above the text, nothing wider than the dock.
	const cover = await page.locator(".cover-wrap").boundingBox();
	const title = await page.locator("#title").boundingBox();
	assert.ok(cover.y + cover.height <= title.y, "the cover stands above the title");
	assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 320), "no sideways scrolling");
	// The picture once the card has faded in with its cover (taken earlier it showed an empty panel).
	await page.waitForFunction(() => getComputedStyle(document.querySelector("#card")).opacity === "1");
	await page.waitForFunction(() => {
		const cover = document.querySelector("#cover");
		return cover.hidden || (cover.complete && cover.naturalWidth > 0);
	});
	await page.screenshot({ path: screenshots ? join(screenshots, "panel.png") : join(dir, "panel.png") });
	// Its buttons work without hovering: pause, then play again.
	await page.click('[data-cmd="toggle"]');
	await page.waitForFunction(() => document.querySelector("#card").classList.contains("paused"));
	assert.equal((await getState(runner.base)).playing, false);
	await page.click('[data-cmd="toggle"]');
	await page.waitForFunction(() => document.querySelector("#card").classList.contains("playing"));
	// The plain overlay keeps its controls hidden from the stream.
	const overlay = await openOverlay(browser, runner.url);
	await overlay.mouse.move(999, 249);
	assert.equal(await overlay.evaluate(() => getComputedStyle(document.querySelector("#controls")).opacity), "0");
	await overlay.close();
	await page.close();
});

test("an 'Up next' line shows the next track when the theme turns it on", async () => {
	const page = await openOverlay(browser, runner.url);
	await page.waitForFunction(() => document.querySelector("#card").classList.contains("playing"));
	assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector("#up-next")).display), "none",
		"off by default");
	await page.addStyleTag({ content: ":root { --vmv-up-next-display: block; }" });
	for (let change = 0; change < 2; change++) {
		const [next] = await (await fetch(`${runner.base}/api/queue?limit=1`)).json();
		const wanted = next.artist ? `${next.title} \u2014 ${next.artist}` : next.title;
		await page.waitForFunction((text) => document.querySelector("#up-next-text").textContent === text, wanted);
		assert.equal(await page.isVisible("#up-next"), true);
		await page.hover("#card");
		await page.click('[data-cmd="next"]');
		await page.waitForFunction((title) => document.querySelector("#title span").textContent === title, next.title);
	}
	await page.close();
});

test("a missing artist takes no line and a long one ends in an ellipsis inside the card", async () => {
	const root = join(dir, "odd");
	mkdirSync(join(root, "Album"), { recursive: true });
	const long = "The Orchestra of the Long Night and Its Many Friends From Every Corner of the World";
	ffmpeg(["-f", "lavfi", "-i", "sine=frequency=440:duration=30", join(root, "Album", "1 Nameless.mp3")]);
	ffmpeg(["-f", "lavfi", "-i", "sine=frequency=550:duration=30", "-metadata", `artist=${long}`,
		join(root, "Album", "2 Crowded.mp3")]);
	const odd = await startRunner([join(root, "Album")]);
	try {
		await waitForPlaying(odd.base);
		const page = await openOverlay(browser, odd.url);
		await page.waitForFunction(() => document.querySelector("#title span").textContent === "1 Nameless");
		const box = (sel) => page.evaluate((s) => {
			const r = document.querySelector(s).getBoundingClientRect();
			return { top: r.top, bottom: r.bottom, right: r.right, height: r.height };
		}, sel);
		assert.equal((await box("#artist")).height, 0, "no line for the missing artist");
		const title = await box(".title-box"), album = await box("#album");
		assert.ok(album.top - title.bottom < 12, `the album right under the title (${album.top - title.bottom} px)`);

		await page.hover("#card");
		await page.click('[data-cmd="next"]');
		await page.waitForFunction((a) => document.querySelector("#artist").textContent === a, long);
		const artist = await page.evaluate(() => {
			const el = document.querySelector("#artist");
			return { overflow: getComputedStyle(el).textOverflow, cut: el.scrollWidth > el.clientWidth,
				right: el.getBoundingClientRect().right, card: document.querySelector("#card").getBoundingClientRect().right };
		});
		assert.equal(artist.overflow, "ellipsis");
		assert.ok(artist.cut, "long enough to be cut");
		assert.ok(artist.right <= artist.card, "inside the card");
		await page.close();
	} finally {
		await odd.stop();
	}
});

test("a theme that shows lyrics gets the synced line its clock has reached", async () => {
	const root = join(dir, "sung");
	mkdirSync(root, { recursive: true });
	ffmpeg(["-f", "lavfi", "-i", "sine=frequency=440:duration=30", join(root, "Sing.mp3")]);
	writeFileSync(join(root, "Sing.lrc"), "[ti:Sing]\n[00:01.00]One\n[00:02.00]Two <00:02.50>words\n[00:03.00]Three\n");
	const sung = await startRunner([root]);
	try {
		const page = await openOverlay(browser, sung.url);
		assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector("#lyrics")).display), "none",
			"off by default");
		await page.addStyleTag({ content: ":root { --vmv-lyrics-display: block; }" });
		await waitForPlaying(sung.base);
		for (const text of ["One", "Two words", "Three"])
			await page.waitForFunction((t) => document.querySelector("#lyrics").textContent === t, text, { timeout: 10000 });
		const changes = await page.evaluate(() => window.__vesper.lyricChanges);
		const late = Math.max(...changes.map((c) => c.late));
		assert.ok(late < 0.1, `each line within 100 ms of its moment by the page's clock (${late} s)`);
		await page.close();
	} finally {
		await sung.stop();
	}
});

test("the panel searches, plays now, queues, reorders and removes requests, and browses for a folder", async () => {
	await waitForPlaying(runner.base);
	const page = await browser.newPage({ viewport: { width: 360, height: 900 } });
	await page.goto(`${runner.url}?panel`);
	await page.waitForFunction(() => document.querySelector("#card").classList.contains("playing"));
	const requests = () => page.$$eval("#requests li.request", (items) => items.map((i) => i.textContent));
	const firstResult = (start) =>
		page.waitForFunction((s) => document.querySelector("#search-results .what")?.textContent.startsWith(s), start);

	// Search as one types; queue two tracks from the results (the streamer's: no limit holds them).
	await page.fill("#search-input", "harbour");
	await firstResult("02 Harbour Lights \u2014 Ann Artist");
	await page.click('#search-results [aria-label="Queue"]');
	await page.waitForFunction(() => document.querySelectorAll("#requests li.request").length === 1);
	await page.fill("#search-input", "night drive");
	await firstResult("01 Night Drive");
	await page.click('#search-results [aria-label="Queue"]');
	// A viewer's request from a bot, with a name that is markup: shown as text.
	const name = "<img src=x onerror=__pwned=1>";
	const res = await fetch(`${runner.base}/api/request`, { method: "POST", body: JSON.stringify({ query: "single art", requester: name }) });
	assert.equal(res.status, 200, await res.text());
	await page.waitForFunction(() => document.querySelectorAll("#requests li.request").length === 3);
	assert.equal(await page.locator("#requests li.request").nth(2).locator(".who").textContent(), `requested by ${name}`);
	assert.equal(await page.locator("#requests img").count(), 0);
	assert.equal(await page.evaluate(() => window.__pwned), undefined);

	// The third goes first, then the (new) second is removed.
	await page.locator("#requests li.request").nth(2).getByRole("button", { name: "Earlier" }).click();
	await page.waitForFunction(() => document.querySelectorAll("#requests li.request")[1].textContent.includes("Single With Art"));
	await page.locator("#requests li.request").nth(1).getByRole("button", { name: "Earlier" }).click();
	await page.waitForFunction(() => document.querySelector("#requests li.request .what").textContent.startsWith("Single With Art"));
	await page.locator("#requests li.request").nth(1).getByRole("button", { name: "Remove" }).click();
	await page.waitForFunction(() => document.querySelectorAll("#requests li.request").length === 2);
	const order = await requests();
	assert.ok(order[0].includes("Single With Art") && order[1].includes("01 Night Drive"), order.join(" | "));

	// Play now: at once, and it leaves the queue.
	await page.fill("#search-input", "night");
	await firstResult("01 Night Drive");
	await page.click('#search-results [aria-label="Play now"]');
	await page.waitForFunction(() => document.querySelector("#title span").textContent === "01 Night Drive");
	await page.waitForFunction(() => /^Now01 Night Drive.*\|1\.Single With Art/.test(
		[...document.querySelectorAll("#requests li.request")].map((i) => i.textContent).join("|")));

	// A folder chosen by browsing, not typed: from the test's folder into the album.
	await page.click("#folder-toggle");
	await page.click("#folder-home");
	await page.fill("#folder-path", dir); // a path typed is listed as well
	await page.getByRole("button", { name: "library", exact: true }).click();
	await page.getByRole("button", { name: "Coastline", exact: true }).click();
	await page.waitForFunction(() => document.querySelector("#folder-count").textContent === "3 audio files here");
	assert.match(await page.textContent(".folder-note"), /For now only/);
	await page.click("#folder-up");
	await page.waitForFunction(() => document.querySelector("#folder-count").textContent === "");
	await page.getByRole("button", { name: "Coastline", exact: true }).click();
	await page.waitForFunction(() => document.querySelector("#folder-count").textContent === "3 audio files here");
	await page.screenshot({ path: screenshots ? join(screenshots, "panel-folders.png") : join(dir, "panel-folders.png") });
	await page.click('#folder-form button[type="submit"]');
	await page.waitForFunction(() => document.querySelector("#folder-form").hidden);
	assert.equal((await getState(runner.base)).queueLength, 3, "the album alone");
	// The request of a track outside it is gone.
	await page.waitForFunction(() => document.querySelector("#requests li.empty")?.textContent === "No requests waiting");
	await page.close();
});

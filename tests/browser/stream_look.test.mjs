// How the card behaves on a stream, in Chromium against a running plug-in: art from the tags of a track
// without a folder cover, the card getting out of the way when nothing plays, and text that stays
// legible over a bright scene.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { makeLibrary, startRunner, launchBrowser, openOverlay, getState, tempDir, removeDir, repo } from "./harness.mjs";

let dir, runner, browser;
const screenshots = process.env.UPDATE_SCREENSHOTS ? join(repo, "docs") : null;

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

async function control(body) {
	return (await fetch(`${runner.base}/api/control`, { method: "POST", body: JSON.stringify(body) })).json();
}

async function load(root) {
	return fetch(`${runner.base}/api/library`, { method: "POST", body: JSON.stringify({ root }) });
}

async function until(predicate, what) {
	for (let i = 0; i < 100; i++) {
		if (await predicate()) return;
		await new Promise((r) => setTimeout(r, 100));
	}
	throw new Error(`never: ${what}`);
}

const opacity = (page) => page.evaluate(() => getComputedStyle(document.querySelector("#card")).opacity);

test("a single shows the picture from its own tags", async () => {
	assert.equal((await load(join(dir, "library", "Music"))).status, 200);
	const state = await getState(runner.base);
	assert.equal(state.track.title, "Single With Art");
	assert.equal(state.track.coverUrl, null, "no folder cover");
	const page = await openOverlay(browser, runner.url);
	await page.waitForFunction(() => document.querySelector("#cover").naturalWidth > 0);
	assert.equal(await page.evaluate(() => new URL(document.querySelector("#cover").src).pathname), `/art/${state.track.id}`);
	assert.equal(await page.isVisible("#cover-fallback"), false);
	// An album track with a folder cover shows that one; back to the single, its art again, no vinyl.
	await load(join(dir, "library"));
	await page.waitForFunction(() => new URL(document.querySelector("#cover").src).pathname.startsWith("/cover/"));
	await page.close();
});

test("the card fades out when idle or stopped a while, and comes back on play", async () => {
	await load(join(dir, "library"));
	const page = await openOverlay(browser, runner.url);
	// Streamer-friendly defaults: gone when idle, gone some seconds after a stop.
	const defaults = await page.evaluate(() => {
		const style = getComputedStyle(document.documentElement);
		return ["--vmv-idle-opacity", "--vmv-stopped-opacity", "--vmv-stopped-delay"].map((p) => style.getPropertyValue(p).trim());
	});
	assert.deepEqual(defaults, ["0", "0", "4s"]);
	await page.addStyleTag({ content: ":root { --vmv-stopped-delay: 300ms; --vmv-idle-delay: 0s; }" });
	await page.waitForFunction(() => document.querySelector("#card").classList.contains("playing"));
	await until(async () => (await opacity(page)) === "1", "visible while playing");

	await control({ cmd: "stop" });
	await page.waitForFunction(() => document.querySelector("#card").classList.contains("stopped"));
	assert.notEqual(await opacity(page), "0", "not at once");
	await until(async () => (await opacity(page)) === "0", "faded out after the stop");
	await control({ cmd: "play" });
	await until(async () => (await opacity(page)) === "1", "back on play");

	await page.close();

	// Idle: nothing loaded at all.
	const idle = await startRunner([], ["--empty"]);
	try {
		const idlePage = await openOverlay(browser, idle.url);
		await idlePage.addStyleTag({ content: ":root { --vmv-idle-delay: 0s; }" });
		await idlePage.waitForFunction(() => document.querySelector("#card").classList.contains("idle"));
		await until(async () => (await opacity(idlePage)) === "0", "faded out when idle");
		await fetch(`${idle.base}/api/library`, { method: "POST", body: JSON.stringify({ root: join(dir, "library") }) });
		await until(async () => (await opacity(idlePage)) === "1", "back when a track plays");
		await idlePage.close();
	} finally {
		await idle.stop();
	}

	// A custom property keeps the idle card on screen.
	const kept = await startRunner([], ["--empty"]);
	try {
		const keptPage = await openOverlay(browser, kept.url);
		await keptPage.addStyleTag({ content: ":root { --vmv-idle-delay: 0s; --vmv-idle-opacity: 0.55; }" });
		await keptPage.waitForFunction(() => document.querySelector("#card").classList.contains("idle"));
		await until(async () => (await opacity(keptPage)) === "0.55", "kept visible");
		await keptPage.close();
	} finally {
		await kept.stop();
	}
});

// WCAG's contrast of two sRGB colours.
function luminance([r, g, b]) {
	const lin = (c) => {
		c /= 255;
		return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
	};
	return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
const contrast = (a, b) => {
	const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
	return (x + 0.05) / (y + 0.05);
};

test("text stays legible over a white scene", async () => {
	await load(join(dir, "library"));
	const page = await openOverlay(browser, runner.url);
	await page.addStyleTag({ content: "html { background: #ffffff !important; }" });
	await page.waitForFunction(() => document.querySelector("#card").classList.contains("playing"));
	await page.mouse.move(999, 249);
	await page.waitForTimeout(800);
	// The card's background as composited over white, sampled from the picture at points away from any
	// text, the lightest of them; the texts' colours composited over it.
	const png = await page.screenshot({ type: "png" });
	const samples = await page.evaluate(async (data) => {
		const image = new Image();
		image.src = `data:image/png;base64,${data}`;
		await image.decode();
		const canvas = document.createElement("canvas");
		canvas.width = image.width;
		canvas.height = image.height;
		const context = canvas.getContext("2d");
		context.drawImage(image, 0, 0);
		const card = document.querySelector("#card").getBoundingClientRect();
		const points = [
			[card.right - 12, card.top + 12],
			[card.right - 12, card.bottom - 12],
			[card.right - 60, (card.top + card.bottom) / 2],
			[(card.left + card.right) / 2 + 150, card.bottom - 10],
		];
		const backgrounds = points.map(([x, y]) => Array.from(context.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3)));
		const texts = {};
		for (const selector of ["#title", "#artist", "#album", "#elapsed", "#status-text"]) {
			const color = getComputedStyle(document.querySelector(selector)).color.match(/[\d.]+/g).map(Number);
			texts[selector] = color;
		}
		return { backgrounds, texts };
	}, png.toString("base64"));
	const lightest = samples.backgrounds.reduce((a, b) => (luminance(a) > luminance(b) ? a : b));
	assert.ok(luminance(lightest) < 0.2, `the card stays dark over white: ${lightest}`);
	for (const [selector, [r, g, b, a = 1]] of Object.entries(samples.texts)) {
		const over = [r, g, b].map((c, i) => c * a + lightest[i] * (1 - a));
		const ratio = contrast(over, lightest);
		assert.ok(ratio >= 4.5, `${selector}: contrast ${ratio.toFixed(2)} over ${lightest}`);
	}
	if (screenshots) await page.screenshot({ path: join(screenshots, "overlay-white-scene.png"), omitBackground: false });
	await page.close();
});

// Measurements of the overlay in Chromium (not a test): time from navigation to the first painted
// track, and the latency of state polls, alone and while the browser also fetches covers and audio.
// Run: node tests/browser/measure.mjs  (after scripts/setup.sh)
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { makeLibrary, startRunner, launchBrowser, tempDir, removeDir } from "./harness.mjs";

function percentile(values, p) {
	const sorted = [...values].sort((a, b) => a - b);
	return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

const dir = tempDir();
makeLibrary(join(dir, "library"), 30);
// A long track makes the audio fetches as heavy as a real album's.
execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=220:duration=600",
	join(dir, "library", "Coastline", "00 Long Mix.flac")]);
const runner = await startRunner([join(dir, "library")]);
const browser = await launchBrowser();
try {
	const firstPaint = [];
	for (let i = 0; i < 10; i++) {
		const page = await browser.newPage({ viewport: { width: 1000, height: 250 } });
		await page.goto(runner.url);
		await page.waitForFunction(() => window.__vesper && window.__vesper.firstTrackPaintedAt !== null);
		firstPaint.push(await page.evaluate(() => window.__vesper.firstTrackPaintedAt));
		await page.close();
	}
	console.log(`first track painted after navigation: median ${percentile(firstPaint, 50).toFixed(1)} ms, ` +
		`max ${Math.max(...firstPaint).toFixed(1)} ms (10 loads)`);

	for (const load of [false, true]) {
		const page = await browser.newPage({ viewport: { width: 1000, height: 250 } });
		await page.goto(runner.url);
		await page.waitForFunction(() => window.__vesper.firstTrackPaintedAt !== null);
		await page.evaluate(() => (window.__vesper.pollLatencies.length = 0));
		if (load) {
			// The way a page with a cover and an audio element would: repeated cover loads and
			// audio range fetches on connections of their own.
			await page.evaluate(() => {
				window.__stopLoad = false;
				const loop = async (make) => {
					while (!window.__stopLoad) {
						try {
							await make();
						} catch (e) {}
						await new Promise((r) => setTimeout(r, 200));
					}
				};
				const track = async () => (await (await fetch("/api/state")).json()).track;
				loop(async () => {
					const t = await track();
					if (t && t.coverUrl) await (await fetch(t.coverUrl, { cache: "no-store" })).arrayBuffer();
				});
				for (let i = 0; i < 2; i++)
					loop(async () => {
						const t = await track();
						const offset = Math.floor(Math.random() * 4_000_000);
						await (await fetch(t.audioUrl, { headers: { Range: `bytes=${offset}-${offset + 1_000_000}` }, cache: "no-store" })).arrayBuffer();
					});
			});
		}
		await page.waitForTimeout(20000);
		const latencies = await page.evaluate(() => {
			window.__stopLoad = true;
			return window.__vesper.pollLatencies.slice();
		});
		console.log(`state polls ${load ? "while fetching covers and audio" : "alone"}: ${latencies.length} polls, ` +
			`p50 ${percentile(latencies, 50).toFixed(1)} ms, p99 ${percentile(latencies, 99).toFixed(1)} ms, ` +
			`max ${Math.max(...latencies).toFixed(1)} ms`);
		await page.close();
	}
} finally {
	await browser.close();
	await runner.stop();
	removeDir(dir);
}

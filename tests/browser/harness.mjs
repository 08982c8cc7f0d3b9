// Shared by the browser tests and the measurements: a library of real files, the runner (real libobs,
// obs-ffmpeg and the plug-in) serving the overlay, and a headless Chromium.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const repo = join(here, "..", "..");
const runnerPath = process.env.VESPER_PLAY || join(repo, "build", "tools", "vesper-play");

export function tempDir() {
	return mkdtempSync(join(tmpdir(), "vesper-browser-"));
}

export function ffmpeg(args) {
	execFileSync("ffmpeg", ["-v", "error", "-y", ...args], { stdio: "inherit" });
}

// An album with a cover and three tagged tones, and a folder of singles without covers.
export function makeLibrary(root, seconds = 30) {
	const tracks = [
		["Coastline/01 Night Drive.mp3", "Ann Artist", 330],
		["Coastline/02 Harbour Lights.mp3", "Ann Artist", 392],
		["Coastline/03 A Title Long Enough To Need Scrolling Across The Whole Card.mp3", "Ann Artist", 440],
	];
	for (const [file, artist, freq] of tracks) {
		mkdirSync(dirname(join(root, file)), { recursive: true });
		ffmpeg(["-f", "lavfi", "-i", `sine=frequency=${freq}:duration=${seconds}`, "-metadata", `artist=${artist}`, join(root, file)]);
	}
	ffmpeg(["-f", "lavfi", "-i", "gradients=s=256x256:n=2:c0=0x0f4c75:c1=0x3fc1c9", "-frames:v", "1", join(root, "Coastline", "cover.png")]);
	// A single whose picture is in its own tags (ID3v2 APIC, front cover), no folder cover.
	mkdirSync(join(root, "Music"), { recursive: true });
	const art = join(root, "art.png");
	ffmpeg(["-f", "lavfi", "-i", "gradients=s=200x200:n=2:c0=0xd1495b:c1=0xedae49", "-frames:v", "1", art]);
	ffmpeg(["-f", "lavfi", "-i", `sine=frequency=500:duration=${seconds}`, "-i", art, "-map", "0:a", "-map", "1:v",
		"-c:v", "png", "-disposition:v", "attached_pic", "-id3v2_version", "3", "-metadata:s:v", "comment=Cover (front)",
		"-metadata", "artist=Solo Artist", join(root, "Music", "Single With Art.mp3")]);
	rmSync(art);
	return root;
}

// Starts the runner on the given playlist and resolves once it prints the overlay address.
export function startRunner(playlist, extra = []) {
	return new Promise((resolve, reject) => {
		const child = spawn(runnerPath, ["--no-keys", "--no-shuffle", ...extra, ...playlist], {
			stdio: ["ignore", "pipe", "pipe"],
		});
		let output = "";
		const timer = setTimeout(() => reject(new Error(`runner did not start:\n${output}`)), 30000);
		const onData = (data) => {
			output += data;
			const match = output.match(/Overlay: (http:\/\/127\.0\.0\.1:\d+\/overlay\/)/);
			if (match) {
				clearTimeout(timer);
				resolve({
					url: match[1],
					base: match[1].replace(/\/overlay\/$/, ""),
					output: () => output,
					stop: () =>
						new Promise((done) => {
							child.once("exit", done);
							child.kill("SIGTERM");
						}),
				});
			}
		};
		child.stdout.on("data", onData);
		child.stderr.on("data", onData);
		child.once("exit", (code) => reject(new Error(`runner exited (${code}):\n${output}`)));
	});
}

export async function launchBrowser() {
	return chromium.launch({
		executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
		args: [
			"--no-sandbox",
			"--disable-gpu",
			"--disable-quic",
			"--no-first-run",
			"--disable-background-networking",
			"--disable-component-update",
			"--disable-sync",
		],
	});
}

export async function openOverlay(browser, url) {
	const page = await browser.newPage({ viewport: { width: 1000, height: 250 } });
	await page.goto(url);
	return page;
}

export async function getState(base) {
	return (await fetch(`${base}/api/state`)).json();
}

export function removeDir(dir) {
	rmSync(dir, { recursive: true, force: true });
}

// The vendor requests and events of obs-websocket, through Debian's obs-websocket in the real OBS app,
// driven as a Stream Deck-style client drives it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import OBSWebSocket from 'obs-websocket-js';

import { ObsApp, wsPort } from './obs_app.mjs';

const vendorName = 'VesperMusicView';
const sourceName = 'Music';
const app = new ObsApp({ modulePath: process.env.VESPER_MODULE, dataDir: process.env.VESPER_DATA });
const obs = new OBSWebSocket();
const events = [];
let music;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls pred until it holds; an error it throws counts as "not yet", and is told when time runs out.
async function waitFor(pred, what, ms = 10000) {
	const end = Date.now() + ms;
	for (;;) {
		let last;
		try {
			const value = await pred();
			if (value)
				return value;
		} catch (e) {
			last = e;
		}
		if (Date.now() > end)
			throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
		await sleep(50);
	}
}

// An empty requestData is refused by OBS 29's obs-websocket: a request without fields sends none.
async function call(requestType, requestData = {}) {
	const request = { vendorName, requestType };
	if (Object.keys(requestData).length)
		request.requestData = requestData;
	const res = await obs.call('CallVendorRequest', request);
	return res.responseData;
}

const drive = (requestType, extra = {}) => call(requestType, { sourceName, ...extra });
const state = () => drive('GetState');

// The events of a type that came after `from`.
const eventsOf = (type, from) => events.slice(from).filter((e) => e.eventType === type);

// Waits for the one event a request causes, then a while longer to see that no second one follows.
async function exactlyOne(type, from, check) {
	await waitFor(() => eventsOf(type, from).length > 0, type);
	await sleep(700);
	const got = eventsOf(type, from);
	assert.equal(got.length, 1, `${type}: ${JSON.stringify(got)}`);
	check?.(got[0].eventData);
	return got[0].eventData;
}

before(async () => {
	try {
		await setUp();
	} catch (e) {
		throw new Error(`${e.message}\n${app.log()}`);
	}
});

async function setUp() {
	music = fs.mkdtempSync(path.join(app.home, 'music-'));
	fs.mkdirSync(path.join(music, 'Album'));
	for (const name of ['a', 'b', 'c'])
		execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=30',
			'-metadata', 'artist=Ann Artist', path.join(music, 'Album', `${name}.mp3`)]);
	// Synced lyrics for every track, a line a second, beside the files.
	for (const name of ['a', 'b', 'c'])
		fs.writeFileSync(path.join(music, 'Album', `${name}.lrc`),
			Array.from({ length: 29 }, (_, i) => `[00:${String(i + 1).padStart(2, '0')}.00]${name} line ${i + 1}`).join('\n'));
	await app.start();
	await obs.connect(`ws://127.0.0.1:${wsPort}`);
	obs.on('VendorEvent', (e) => {
		if (e.vendorName === vendorName)
			events.push(e);
	});
	// obs-websocket of OBS 32 listens before OBS has loaded its scenes, and answers "not ready" until then.
	const { currentProgramSceneName } = await waitFor(() => obs.call('GetCurrentProgramScene'), 'OBS ready', 60000);
	await obs.call('CreateInput', {
		sceneName: currentProgramSceneName,
		inputName: sourceName,
		inputKind: 'vesper_music_view',
		inputSettings: {
			playlist: [{ value: path.join(music, 'Album'), selected: false, hidden: false }],
			shuffle: false,
			loop: true,
			playback_behavior: 'always_play',
		},
	});
	// The library is in once the state has its first track; then it plays.
	await waitFor(async () => (await state()).track?.title === 'a', 'the library', 60000);
	const from = events.length;
	await drive('Play');
	await waitFor(async () => {
		const s = await state();
		return s.track?.title === 'a' && s.playing;
	}, 'the first track playing', 30000);
	// Its event may come after the state says so (on a loaded machine): it belongs to no test below.
	await waitFor(() => eventsOf('PlaybackStateChanged', from).some((e) => e.eventData.state === 'playing'),
		'the first track\'s playing event', 30000);
}

after(async () => {
	try {
		await obs.disconnect();
	} catch {}
	await app.stop();
	const log = app.log();
	app.cleanup();
	assert.ok(!/crash|Segmentation|Aborted/i.test(log.split('\n').filter((l) => !/crash handler|shutdown check/i.test(l)).join('\n')),
		'OBS ended without a crash');
});

test('GetSources lists our sources with their overlay addresses', async () => {
	const { sources } = await call('GetSources');
	assert.equal(sources.length, 1);
	assert.equal(sources[0].sourceName, sourceName);
	assert.match(sources[0].overlayUrl, /^http:\/\/127\.0\.0\.1:\d+\/overlay\/$/);
	// The address serves the overlay page.
	const page = await fetch(sources[0].overlayUrl);
	assert.equal(page.status, 200);
});

test('GetState answers the state document', async () => {
	const s = await state();
	assert.equal(s.playing, true);
	assert.equal(s.stopped, false);
	assert.equal(s.shuffle, false);
	assert.equal(s.loop, true);
	assert.equal(s.index, 0);
	assert.equal(s.queueLength, 3);
	assert.equal(s.track.title, 'a');
	assert.equal(s.track.artist, 'Ann Artist');
	assert.equal(s.track.album, 'Album');
	assert.ok(typeof s.position === 'number' && typeof s.duration === 'number');
});

test('Next and Previous change the track with one TrackChanged event each', async () => {
	let from = events.length;
	await drive('Next');
	await exactlyOne('TrackChanged', from, (d) => {
		assert.equal(d.sourceName, sourceName);
		assert.equal(d.track.title, 'b');
		assert.equal(d.track.artist, 'Ann Artist');
		assert.equal(d.title, 'b', 'the track fields also beside the event\'s own');
		assert.equal(d.track.id, d.id);
		assert.equal(d.index, 1);
		assert.equal(d.state, 'playing');
	});
	assert.equal(eventsOf('PlaybackStateChanged', from).length, 0,
		`still playing: no state event: ${JSON.stringify(eventsOf('PlaybackStateChanged', from))}`);
	assert.equal((await state()).track.title, 'b');

	from = events.length;
	await drive('Previous');
	await exactlyOne('TrackChanged', from, (d) => assert.equal(d.track.title, 'a'));

	from = events.length;
	for (let i = 0; i < 3; i++) {
		await drive('Next');
		await waitFor(() => eventsOf('TrackChanged', from).length === i + 1, `change ${i + 1}`);
	}
	await sleep(700);
	assert.deepEqual(eventsOf('TrackChanged', from).map((e) => e.eventData.track.title), ['b', 'c', 'a']);
});

test('Pause, Play, PlayPause, Stop and Restart with a PlaybackStateChanged event each', async () => {
	const steps = [
		['Pause', 'paused'],
		['Play', 'playing'],
		['PlayPause', 'paused'],
		['PlayPause', 'playing'],
		['Stop', 'stopped'],
		['Restart', 'playing'],
	];
	for (const [request, expected] of steps) {
		const from = events.length;
		await drive(request);
		await exactlyOne('PlaybackStateChanged', from, (d) => {
			assert.equal(d.sourceName, sourceName);
			assert.equal(d.state, expected, request);
		});
		const s = await state();
		assert.equal(s.playing, expected === 'playing', request);
		assert.equal(s.stopped, expected === 'stopped', request);
	}
});

test('Seek moves the playing track', async () => {
	await drive('Seek', { seconds: 12.5 });
	await waitFor(async () => {
		const s = await state();
		return s.position >= 12 && s.position < 20;
	}, 'the position near 12.5 s');
});

test('SetShuffle and SetLoop change the play order flags', async () => {
	assert.equal((await drive('SetLoop', { enabled: false })).loop, false);
	assert.equal((await state()).loop, false);
	assert.equal((await drive('SetShuffle', { enabled: true })).shuffle, true);
	assert.equal((await drive('SetShuffle', { enabled: false })).shuffle, false);
	assert.equal((await drive('SetLoop', { enabled: true })).loop, true);
});

test('GetQueue and GetHistory list the coming and the played tracks', async () => {
	const from = events.length;
	const current = (await state()).track.title;
	const { tracks: next } = await drive('GetQueue', { limit: 2 });
	assert.equal(next.length, 2);
	await drive('Next');
	await waitFor(() => eventsOf('TrackChanged', from).length === 1, 'the change');
	assert.equal((await state()).track.title, next[0].title);
	const { tracks: played } = await drive('GetHistory', { limit: 1 });
	assert.deepEqual(played.map((t) => t.title), [current]);
	assert.ok(played[0].id && played[0].audioUrl.startsWith('/media/'));
	assert.equal((await drive('GetQueue')).tracks.length, 5, 'five by default');
});

test('Errors answer an error field and change nothing', async () => {
	const before = await state();
	const cases = [
		['GetState', { sourceName: 'No Such Source' }, /no source/],
		['Next', { sourceName: 'Scene' }, /not a VesperMusicView source/],
		['Next', {}, /sourceName/],
		['Seek', { sourceName, seconds: -4 }, /seconds/],
		['Seek', { sourceName }, /seconds/],
		['Seek', { sourceName, seconds: '5' }, /seconds/],
		['Seek', { sourceName, seconds: true }, /seconds/],
		['Seek', { sourceName, seconds: 1e300 }, /seconds/],
		['SetLoop', { sourceName }, /enabled/],
		['GetQueue', { sourceName, limit: 1000 }, /limit/],
		['GetHistory', { sourceName, limit: -1 }, /limit/],
		['GetQueue', { sourceName, limit: 0 }, /limit/],
	];
	for (const [request, data, message] of cases) {
		const res = await call(request, data);
		assert.match(res.error ?? '', message, `${request} ${JSON.stringify(data)}`);
	}
	const after = await state();
	assert.equal(after.track.id, before.track.id);
	assert.equal(after.playing, before.playing);
});

test('LyricsLine events follow the synced line sung', async () => {
	const from = events.length;
	await drive('Seek', { seconds: 10 });
	// The line at the seek's place, then each after it as the clock reaches it.
	const atSeek = (e) => e.eventType === 'LyricsLine' && / line 1[0-2]$/.test(e.eventData.text);
	await waitFor(() => events.slice(from).some(atSeek), 'the line at the seek', 15000);
	const start = from + events.slice(from).findIndex(atSeek);
	await waitFor(() => eventsOf('LyricsLine', start).length >= 3, 'three lyric lines', 15000);
	const got = eventsOf('LyricsLine', start).slice(0, 3).map((e) => e.eventData);
	const current = (await state()).track.title;
	for (const d of got) {
		assert.equal(d.sourceName, sourceName);
		assert.match(d.text, new RegExp(`^${current} line \\d+$`), JSON.stringify(d));
	}
	const numbers = got.map((d) => Number(d.text.split(' ').pop()));
	for (let i = 1; i < numbers.length; i++)
		assert.equal(numbers[i], numbers[i - 1] + 1, `one event a line, in order: ${numbers}`);
});

test('Search, RequestTrack, GetRequests and RemoveRequest, with a RequestQueued event', async () => {
	// The request settings apply at once, and leave the music playing.
	const playing = await state();
	await obs.call('SetInputSettings', { inputName: sourceName,
		inputSettings: { requests_no_repeat: 0, requests_per_requester: 1 } });
	await sleep(300);
	const after = await state();
	assert.equal(after.track.id, playing.track.id);
	assert.equal(after.playing, playing.playing);

	const { tracks } = await drive('Search', { query: 'C', limit: 2 });
	assert.equal(tracks[0].title, 'c');
	const current = (await state()).track.title;
	const wanted = ['a', 'b', 'c'].find((t) => t !== current);

	const from = events.length;
	const queued = await drive('RequestTrack', { query: wanted, requester: ' view\u0007er ' });
	assert.equal(queued.position, 1, JSON.stringify(queued));
	assert.equal(queued.requester, 'viewer');
	assert.equal(queued.track.title, wanted);
	await exactlyOne('RequestQueued', from, (d) => {
		assert.equal(d.sourceName, sourceName);
		assert.equal(d.position, 1);
		assert.equal(d.requester, 'viewer');
		assert.equal(d.track.title, wanted);
	});
	assert.match((await drive('RequestTrack', { query: current, requester: 'viewer' })).error ?? '',
		/already have 1/);
	assert.match((await drive('RequestTrack', { query: 'no such song', requester: 'x' })).error ?? '', /No song/);
	assert.match((await drive('RemoveRequest', { position: 2 })).error ?? '', /No request/);
	const { requests } = await drive('GetRequests');
	assert.deepEqual(requests.map((r) => [r.position, r.requester, r.track.title]), [[1, 'viewer', wanted]]);

	// Next plays it, named as the request playing.
	await drive('Next');
	await waitFor(async () => (await state()).track.title === wanted, 'the requested track');
	const now = (await drive('GetRequests')).requests;
	assert.deepEqual(now.map((r) => [r.position, r.playing, r.requester]), [[0, true, 'viewer']]);

	await drive('RequestTrack', { query: current, requester: 'someone' });
	assert.equal((await drive('RemoveRequest', { position: 1 })).requests.length, 1, 'only the one playing is left');
});

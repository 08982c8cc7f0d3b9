// The real OBS app under a private X server, with the module installed in a home of its own and
// obs-websocket listening on a port of the test's: what a streamer's OBS runs, driven from outside.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const wsPort = Number(process.env.VESPER_WS_PORT || 4466);

function writeConfig(home) {
	const config = path.join(home, '.config', 'obs-studio');
	fs.mkdirSync(config, { recursive: true });
	// First run done (no auto-configuration wizard), no dialogs, obs-websocket on without a password:
	// OBS 29 keeps all of it in global.ini (newer ones move the user's part to user.ini themselves, and
	// stop with a dialog when that file is there already), obs-websocket 5.3 and later in a file of its own.
	const ini = [
		'[General]', 'FirstRun=true', 'LastVersion=486539266', 'EnableAutoUpdates=false', 'ConfirmOnExit=false', '',
		'[BasicWindow]', 'SysTrayEnabled=false', 'ShowWhatsNew=false', '',
		'[OBSWebSocket]', 'FirstLoad=false', 'ServerEnabled=true', `ServerPort=${wsPort}`, 'AlertsEnabled=false',
		'AuthRequired=false', 'ServerPassword=', '',
	].join('\n');
	fs.writeFileSync(path.join(config, 'global.ini'), ini);
	const websocket = path.join(config, 'plugin_config', 'obs-websocket');
	fs.mkdirSync(websocket, { recursive: true });
	fs.writeFileSync(path.join(websocket, 'config.json'), JSON.stringify({
		alerts_enabled: false, auth_required: false, first_load: false, server_enabled: true,
		server_password: '', server_port: wsPort,
	}));
	return config;
}

// The module and its data as OBS loads a user's plug-in: ~/.config/obs-studio/plugins/NAME.
function installModule(config, modulePath, dataDir) {
	const dir = path.join(config, 'plugins', 'vesper-music-view');
	fs.mkdirSync(path.join(dir, 'bin', '64bit'), { recursive: true });
	fs.symlinkSync(modulePath, path.join(dir, 'bin', '64bit', 'vesper-music-view.so'));
	fs.symlinkSync(dataDir, path.join(dir, 'data'));
}

function canConnect(port) {
	return new Promise((resolve) => {
		const socket = net.connect(port, '127.0.0.1');
		socket.once('connect', () => { socket.destroy(); resolve(true); });
		socket.once('error', () => resolve(false));
	});
}

export class ObsApp {
	constructor({ modulePath, dataDir }) {
		// The OBS app to run (another one's runner, with obs's arguments), and where its home is made.
		this.command = process.env.VESPER_OBS_COMMAND || 'obs';
		const base = process.env.VESPER_APP_TMP || os.tmpdir();
		fs.mkdirSync(base, { recursive: true });
		this.home = fs.mkdtempSync(path.join(base, 'vesper-obs-app-'));
		const config = writeConfig(this.home);
		installModule(config, modulePath, dataDir);
		this.logFile = path.join(this.home, 'obs.log');
	}

	// Starts OBS and waits for obs-websocket to listen; a start that fails (an X server slow to come up
	// on a busy machine) is tried once more.
	async start(timeoutMs = 120000) {
		for (let attempt = 1; ; attempt++) {
			if (await this.launch(timeoutMs))
				return;
			const log = this.log();
			await this.stop();
			if (attempt === 2)
				throw new Error(`OBS did not start obs-websocket:\n${log}`);
		}
	}

	async launch(timeoutMs) {
		const log = fs.openSync(this.logFile, 'a');
		const obsArgs = ['xvfb-run', '-a', '-s', '-screen 0 1280x720x24', 'obs', '--disable-updater',
			'--disable-shutdown-check', '--multi'];
		const [program, ...args] = this.command === 'obs' ? obsArgs : [this.command, ...obsArgs];
		this.child = spawn(program, args, {
			env: { ...process.env, HOME: this.home, XDG_CONFIG_HOME: path.join(this.home, '.config') },
			stdio: ['ignore', log, log],
			detached: true,
		});
		fs.closeSync(log);
		this.exited = new Promise((resolve) => this.child.once('exit', (code, signal) => resolve({ code, signal })));
		const end = Date.now() + timeoutMs;
		while (Date.now() < end) {
			if (await canConnect(wsPort))
				return true;
			if (this.child.exitCode !== null)
				return false;
			await new Promise((r) => setTimeout(r, 250));
		}
		return false;
	}

	// What OBS printed, and the end of its own newest log file.
	log() {
		let text = '';
		try {
			text = fs.readFileSync(this.logFile, 'utf8');
		} catch {}
		try {
			const logs = path.join(this.home, '.config', 'obs-studio', 'logs');
			const newest = fs.readdirSync(logs).sort().pop();
			if (newest)
				text += `\n--- ${newest} ---\n` + fs.readFileSync(path.join(logs, newest), 'utf8').split('\n').slice(-80).join('\n');
		} catch {}
		return text;
	}

	// Quits OBS as a window manager would (SIGTERM: OBS saves and shuts down), then its X server.
	async stop() {
		if (!this.child || this.child.exitCode !== null)
			return;
		try {
			execFileSync('pkill', ['-TERM', '-x', 'obs', '-s', String(this.child.pid)]);
		} catch {}
		const timer = setTimeout(() => { try { process.kill(-this.child.pid, 'SIGKILL'); } catch {} }, 20000);
		await this.exited;
		clearTimeout(timer);
	}

	cleanup() {
		fs.rmSync(this.home, { recursive: true, force: true });
	}
}

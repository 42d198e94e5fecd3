// jointctl scope in a real browser: a virtual pelorin board in real time, jointctl scope
// on it through a relay of this test's own (which counts the bytes sent to the board and
// can put noise on the line to the host), and the page in headless Chromium driven over
// the DevTools protocol by puppeteer-core.
//
//   node scope_test.mjs --jointctl PATH --vboard PATH --artifacts DIR
//
// Keeps in DIR: scope.png (the page), the snapshot PNG made from the page, the recorded CSV
// and the logs of the board, the scope and the browser.  Every check prints one line; the
// exit code is 1 if any failed.  The checks compare the page with the link as measured at
// the same time, so a loaded machine where the board runs slower than real time still
// passes, and nothing passes by waiting out a time-out.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const name of ['jointctl', 'vboard', 'artifacts']) {
  if (!options[name]) {
    console.error('usage: node scope_test.mjs --jointctl PATH --vboard PATH --artifacts DIR');
    process.exit(2);
  }
}
const artifacts = path.resolve(options.artifacts);
fs.rmSync(artifacts, { recursive: true, force: true });
fs.mkdirSync(path.join(artifacts, 'records'), { recursive: true });

let failures = 0;
let passes = 0;
function check(condition, what, detail) {
  if (condition) passes++; else failures++;
  console.log((condition ? 'ok   ' : 'FAIL ') + what + (detail ? ': ' + detail : ''));
  return condition;
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, probe, timeoutMs, intervalMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out after ' + timeoutMs / 1000 + ' s waiting for ' + what);
    await sleep(intervalMs);
  }
}

// ---- processes

const children = [];
function start(name, program, args, readyPattern, timeoutMs, stream = 'stdout') {
  const log = fs.createWriteStream(path.join(artifacts, name + '.log'));
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  let text = '';
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.exitStatus = null;
  exited.then((status) => { child.exitStatus = status; });
  child.exited = exited;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(name + ' did not start within ' + timeoutMs / 1000 + ' s (log ' + name + '.log)')), timeoutMs);
    const take = (which) => (chunk) => {
      log.write(chunk);
      if (which !== stream) return;
      text += chunk.toString();
      const match = text.match(readyPattern);
      if (match) { clearTimeout(timer); resolve({ child, match }); }
    };
    child.stdout.on('data', take('stdout'));
    child.stderr.on('data', take('stderr'));
    exited.then((status) => { clearTimeout(timer); reject(new Error(name + ' exited (' + JSON.stringify(status) + ') before it was ready; log ' + name + '.log')); });
  });
}

function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try { fs.accessSync(candidate, fs.constants.X_OK); return candidate; } catch (e) { /* next */ }
    }
  }
  return null;
}

// ---- the relay between the scope and the board

class Relay {
  constructor(boardPort) {
    this.boardPort = boardPort;
    this.bytesToBoard = 0;
    this.toHost = null;
    this.server = net.createServer((host) => {
      const board = net.connect(boardPort, '127.0.0.1');
      this.toHost = host;
      board.on('data', (chunk) => host.write(chunk));
      host.on('data', (chunk) => { this.bytesToBoard += chunk.length; board.write(chunk); });
      const end = () => { host.destroy(); board.destroy(); };
      board.on('error', end); host.on('error', end); board.on('close', end); host.on('close', end);
    });
  }
  listen() {
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => resolve(this.server.address().port)));
  }
  // Bytes that no board sent, put between two of the board's chunks on the way to the host.
  injectNoise(bytes) { this.toHost.write(Buffer.from(bytes)); }
}

function noiseBurst(seed, length) {
  let x = seed >>> 0;
  const bytes = [];
  for (let i = 0; i < length; i++) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    bytes.push(x >>> 24);
  }
  return bytes;
}

// A request to the scope from outside its page: status code and body.
function request(url, { method = 'GET', headers = {}, body = '' } = {}) {
  return new Promise((resolve, reject) => {
    const call = http.request(url, { method, headers }, (response) => {
      let text = '';
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, text }));
    });
    call.on('error', reject);
    call.end(body);
  });
}

// ---- reading the page

async function health(page) {
  return page.evaluate(() => {
    const cell = (id) => document.getElementById(id);
    const points = cell('health-points').dataset;
    return {
      wallMs: performance.now(),
      received: Number(points.received || 0),
      boardTime: Number(points.boardTime || 0),
      linkFrames: Number(points.linkFrames || 0),
      fps: Number(cell('health-fps').dataset.value || 0),
      checksum: cell('health-checksum').dataset.value,
      checksumText: cell('health-checksum').textContent,
      gaps: cell('health-gaps').dataset.value,
      link: cell('health-link').textContent,
    };
  });
}

async function openPage(browser, url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 1150 });
  page.on('pageerror', (error) => check(false, 'no script error on the page', error.message));
  await page.goto(url, { waitUntil: 'load', timeout: 60000 });
  await waitFor('the first chart points on the page', async () => (await health(page)).received > 0, 60000);
  return page;
}

// The mean of series `name` over the last `seconds` of board time, as the page holds it.
async function recentMean(page, name, seconds) {
  return page.evaluate((name, seconds) => {
    const k = state.board.series.findIndex((series) => series.name === name);
    const times = state.times, values = state.values[k];
    const end = times[times.length - 1];
    let sum = 0, count = 0;
    for (let i = times.length - 1; i >= 0 && times[i] > end - seconds; i--) { sum += values[i]; count++; }
    return { mean: sum / count, count, end };
  }, name, seconds);
}

// Types into the fields and presses Enter in the last one (as a click on Set does; a key
// does not depend on where the button is while the page's panels change).
async function typeAndSet(page, key, fields) {
  await page.$eval('#message-' + key, (cell) => { cell.textContent = ''; });
  let last = null;
  for (const [input, text] of Object.entries(fields)) {
    await page.$eval('#' + input, (element) => { element.value = ''; });
    await page.type('#' + input, text);
    last = input;
  }
  await page.focus('#' + last);
  await page.keyboard.press('Enter');
}

async function waitForState(page, key, wanted, timeoutMs) {
  return waitFor('command ' + key + ' ' + wanted, async () => {
    const { state, text } = await page.$eval('#state-' + key, (cell) => ({ state: cell.dataset.state, text: cell.textContent }));
    if (state === 'not confirmed') throw new Error('command ' + key + ': ' + text);
    return state === wanted;
  }, timeoutMs);
}

// ---- the run

let scopeEndsWith = 0;

async function main() {
  const chromium = findOnPath(['chromium', 'chromium-browser']);
  if (!check(chromium !== null, 'Chromium is on PATH', chromium || 'install Debian\'s chromium')) return;

  const board = await start('vboard', options.vboard, ['pelorin', '--link', 'tcp:0', '--realtime', '--for', '600s'],
    /listening on 127\.0\.0\.1:(\d+)/, 60000);
  const relay = new Relay(Number(board.match[1]));
  const relayPort = await relay.listen();
  const scope = await start('scope', options.jointctl,
    ['scope', '--port', 'tcp:127.0.0.1:' + relayPort, '--http', '127.0.0.1:0', '--record-dir', path.join(artifacts, 'records')],
    /(http:\/\/127\.0\.0\.1:\d+\/)/, 60000);
  const url = scope.match[1];
  console.log('scope at ' + url);

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'scope-test-chromium-'));
  const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile, '--remote-debugging-port=0', 'about:blank'];
  if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
  const browserProcess = await start('chromium', chromium, flags, /DevTools listening on (ws:\/\/\S+)/, 90000, 'stderr');
  const browser = await puppeteer.connect({ browserWSEndpoint: browserProcess.match[1], defaultViewport: null, protocolTimeout: 120000 });

  try {
    const pageA = await openPage(browser, url);
    check(true, 'the page loads from the scope and shows chart points');

    // A clean link: three seconds without a checksum failure or a gap in board time.
    await sleep(3000);
    let h = await health(pageA);
    check(h.checksum === '0', 'a clean link shows 0 checksum failures', h.checksumText);
    check(h.gaps === '0', 'a clean link shows no gap in board time', 'gaps ' + h.gaps);

    // Points on the page against frames on the link, over the same five seconds.
    const before = await health(pageA);
    await sleep(5000);
    const after = await health(pageA);
    const wallS = (after.wallMs - before.wallMs) / 1000;
    const pointsPerS = (after.received - before.received) / wallS;
    const framesPerS = (after.linkFrames - before.linkFrames) / wallS;
    const pointsPerBoardS = (after.received - before.received) / (after.boardTime - before.boardTime);
    check(framesPerS > 50, 'the board streams', framesPerS.toFixed(1) + ' frames/s on the link (the page shows ' + after.fps.toFixed(1) + ')');
    check(Math.abs(pointsPerS / framesPerS - 1) <= 0.05, 'points received per second are within 5 % of the frame rate',
      pointsPerS.toFixed(1) + ' points/s against ' + framesPerS.toFixed(1) + ' frames/s');
    check(Math.abs(pointsPerBoardS / 500 - 1) <= 0.05, 'one point per frame of board time (500 per board second)',
      pointsPerBoardS.toFixed(1) + ' per board second');

    // Requests that are not the page's: another site's name for 127.0.0.1, a command
    // without the page's header.  Neither is answered, and nothing goes to the board.
    const sentBeforeForeign = relay.bytesToBoard;
    const foreignHost = await request(url + 'api/board', { headers: { Host: 'scope.example.net:' + new URL(url).port } });
    const foreignPost = await request(url + 'api/command', { method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'id=8&value=1' });
    await sleep(300);
    check(foreignHost.status === 403 && foreignPost.status === 403 && relay.bytesToBoard === sentBeforeForeign,
      'requests addressed to another name, and commands not from the page, are refused', foreignHost.status + ' / ' + foreignPost.status + ': ' + foreignPost.text);

    // The current loop's gains, then a current command typed into the page.
    const iqBefore = await recentMean(pageA, 'iq_mA', 0.2);
    for (const [key, value] of [['10', '0.5'], ['9', '1800'], ['12', '0.5'], ['11', '1800']]) {
      await typeAndSet(pageA, key, { ['cmd-value-' + key]: value });
      await waitForState(pageA, key, 'confirmed', 15000);
    }
    check(true, 'the four PI gains typed into the page are confirmed by the echo');
    await pageA.$eval('#state-8', (cell) => {
      window.statesSeen = [];
      new MutationObserver(() => window.statesSeen.push(cell.dataset.state)).observe(cell, { attributes: true, childList: true });
    });
    await pageA.$eval('#cmd-value-8', (element) => { element.value = ''; });
    await pageA.type('#cmd-value-8', '1.5');
    const sentAt = (await recentMean(pageA, 'iq_mA', 0.01)).end;
    await pageA.keyboard.press('Enter');
    await waitForState(pageA, '8', 'confirmed', 15000);
    const seen = await pageA.evaluate(() => window.statesSeen);
    check(seen.indexOf('pending') >= 0 && seen.indexOf('pending') < seen.lastIndexOf('confirmed'),
      'the typed current shows pending, then confirmed by the echo', seen.filter((s, i) => s !== seen[i - 1]).join(' -> '));
    // The board applies the command within a frame or two of the packet; with the rotor free
    // the motor then runs up and the speed loop takes the current back within about 0.1 s,
    // so the current is judged over the first 30 ms after it rose.
    const echoAt = (await recentMean(pageA, 'iq_mA', 0.01)).end;
    await waitFor('0.15 s of board time after the echo', async () => (await recentMean(pageA, 'iq_mA', 0.01)).end > echoAt + 0.15, 30000);
    const rise = await pageA.evaluate((from) => {
      const k = state.board.series.findIndex((series) => series.name === 'iq_mA');
      const times = state.times, values = state.values[k];
      let i = times.findIndex((t) => t > from);
      while (i >= 0 && i < times.length && values[i] < 750) i++;
      if (i < 0 || i >= times.length) return null;
      const t = times[i];
      let sum = 0, count = 0;
      for (let j = i; j < times.length && times[j] <= t + 0.030; j++) if (times[j] >= t + 0.004) { sum += values[j]; count++; }
      const drawn = state.charts[k].data;
      const drawnNear = drawn[1].filter((v, j) => drawn[0][j] >= t + 0.004 && drawn[0][j] <= t + 0.030);
      return { t, mean: sum / count, count, drawnNear };
    }, sentAt);
    check(Math.abs(iqBefore.mean) < 150, 'Iq is near 0 before the command', iqBefore.mean.toFixed(1) + ' mA');
    check(rise !== null && rise.t >= sentAt && rise.t < echoAt + 0.05 && Math.abs(rise.mean - 1500) < 150, 'Iq follows the 1.5 A command on the chart',
      rise === null ? 'Iq never reached 750 mA' : 'rose at board time ' + rise.t.toFixed(3) + ' s (typed at ' + sentAt.toFixed(3) + ' s, echo seen by ' + echoAt.toFixed(3) +
      ' s), then ' + rise.mean.toFixed(1) + ' mA over 4-30 ms (' + rise.count + ' points)');
    check(rise !== null && rise.drawnNear.length > 0 && rise.drawnNear.every((v) => Math.abs(v - 1500) < 400), 'the Iq strip draws the followed current',
      rise === null ? '' : rise.drawnNear.length + ' drawn points between 1.1 and 1.9 A');
    await pageA.screenshot({ path: path.join(artifacts, 'scope.png') });

    // The window, pause and a zoom by dragging across a paused strip.
    const xScale = () => pageA.evaluate(() => { const x = state.charts[0].scales.x; return [x.min, x.max]; });
    await pageA.$eval('#window-s', (input) => { input.value = '2'; input.dispatchEvent(new Event('change')); });
    await sleep(300);
    const live = await xScale();
    check(Math.abs(live[1] - live[0] - 2) < 1e-6, 'a 2 s window shows 2 s of board time', live.map((v) => v.toFixed(3)).join(' to '));
    await pageA.click('#pause');
    await sleep(300);
    const paused = await xScale();
    const strip = await (await pageA.$('#strip-iq_mA .u-over')).boundingBox();
    await pageA.mouse.move(strip.x + strip.width * 0.25, strip.y + strip.height / 2);
    await pageA.mouse.down();
    await pageA.mouse.move(strip.x + strip.width * 0.5, strip.y + strip.height / 2, { steps: 5 });
    await pageA.mouse.up();
    await sleep(500);
    const zoomed = await xScale();
    const others = await pageA.evaluate(() => state.charts.map((chart) => chart.scales.x.max - chart.scales.x.min));
    check(Math.abs((zoomed[1] - zoomed[0]) / (paused[1] - paused[0]) - 0.25) < 0.03 && zoomed[0] > paused[0] && zoomed[1] < paused[1] &&
      others.every((span) => Math.abs(span - (zoomed[1] - zoomed[0])) < 1e-9),
      'a drag across a paused strip zooms every strip to that quarter of the window', zoomed.map((v) => v.toFixed(3)).join(' to ') +
      ' inside ' + paused.map((v) => v.toFixed(3)).join(' to '));
    await pageA.click('#pause');
    await sleep(300);
    const resumed = await xScale();
    check(resumed[1] > paused[1] && Math.abs(resumed[1] - resumed[0] - 2) < 1e-6, 'resuming follows the board again', resumed.map((v) => v.toFixed(3)).join(' to '));
    await pageA.$eval('#window-s', (input) => { input.value = '10'; input.dispatchEvent(new Event('change')); });

    // Bad input from the page: a message on the page and nothing on the line to the board.
    const badInputs = [
      ['8', { 'cmd-value-8': 'abc' }, 'not a finite number'],
      ['8', { 'cmd-value-8': '7' }, 'limits it to +-5 A'],
      ['12', { 'cmd-value-12': '1e39' }, 'too large'],
      ['12', { 'cmd-value-12': '9'.repeat(400) }, 'not a finite number'],
      ['any', { 'cmd-id-any': '20', 'cmd-value-any': '1' }, 'ignores ids above 19'],
      ['any', { 'cmd-id-any': '5', 'cmd-value-any': '1' }, 'overwrites it with a measurement'],
      ['any', { 'cmd-id-any': '8x', 'cmd-value-any': '1' }, 'is not an id'],
      ['any', { 'cmd-id-any': '15', 'cmd-value-any': '' }, 'not a finite number'],
    ];
    for (const [key, fields, expected] of badInputs) {
      const sentBefore = relay.bytesToBoard;
      await typeAndSet(pageA, key, fields);
      const message = await waitFor('the message for ' + JSON.stringify(fields), () => pageA.$eval('#message-' + key, (cell) => cell.textContent), 10000);
      await sleep(300);
      check(message.includes(expected) && relay.bytesToBoard === sentBefore, 'bad input ' + JSON.stringify(Object.values(fields).map((v) => v.slice(0, 12))) + ' is refused on the page and nothing is sent',
        message.slice(0, 110) + ' (' + (relay.bytesToBoard - sentBefore) + ' bytes sent)');
    }
    const goodBefore = relay.bytesToBoard;
    await typeAndSet(pageA, 'any', { 'cmd-id-any': '15', 'cmd-value-any': '42' });
    await waitForState(pageA, 'any', 'confirmed', 15000);
    check(relay.bytesToBoard >= goodBefore + 8, 'a good id 15 from the same field is sent and confirmed', (relay.bytesToBoard - goodBefore) + ' bytes sent');

    // A recording started in one tab, a second tab, both closed, the recording stopped from
    // a third: the CSV holds every frame of its span.
    await pageA.click('#record');
    await waitFor('the recording to run', () => pageA.$eval('#record', (button) => button.dataset.recording === 'yes'), 10000);
    const pageB = await openPage(browser, url);
    const a0 = await health(pageA), b0 = await health(pageB);
    await sleep(1000);
    const a1 = await health(pageA), b1 = await health(pageB);
    check(a1.received > a0.received && b1.received > b0.received, 'two tabs on one scope both update',
      'tab 1 +' + (a1.received - a0.received) + ' points, tab 2 +' + (b1.received - b0.received));
    await pageA.close();
    await pageB.close();
    await sleep(1500);
    check(board.child.exitStatus === null && scope.child.exitStatus === null, 'closing both tabs leaves the board and the scope running');
    const pageC = await openPage(browser, url);
    check(await pageC.$eval('#record', (button) => button.dataset.recording === 'yes'), 'a new tab shows the recording still running');
    await pageC.click('#record');
    const href = await waitFor('the recording link', () => pageC.$eval('#record-state', (cell) => { const link = cell.querySelector('a'); return link ? link.href : null; }), 10000);
    const csv = await pageC.evaluate(async (href) => (await fetch(href)).text(), href);
    fs.writeFileSync(path.join(artifacts, 'recording.csv'), csv);
    checkRecording(csv, await pageC.$eval('#record-state', (cell) => cell.textContent));

    // Noise on the line to the host: each burst is one checksum failure on the page.
    h = await health(pageC);
    check(h.checksum === '0', 'still 0 checksum failures before the noise', h.checksumText);
    const bursts = 5;
    for (let i = 0; i < bursts; i++) {
      relay.injectNoise(noiseBurst(1234 + i, 40));
      await sleep(400);
    }
    const noisy = await waitFor('the failures on the page', async () => { const now = await health(pageC); return Number(now.checksum) >= bursts ? now : null; }, 15000);
    await sleep(1000);
    const settled = await health(pageC);
    check(Number(settled.checksum) >= bursts && Number(settled.checksum) <= bursts + 2,
      'the health panel counts the checksum failures of ' + bursts + ' noise bursts', settled.checksumText + ' (gaps in board time: ' + settled.gaps + ')');
    check(settled.received > noisy.received, 'the charts go on after the noise');

    // The PNG snapshot from the page.
    const session = await pageC.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: artifacts });
    await pageC.click('#snapshot');
    const snapshotName = await waitFor('the snapshot', () => pageC.$eval('#snapshot-state', (cell) => cell.dataset.name || null), 15000);
    const snapshotPath = path.join(artifacts, snapshotName);
    await waitFor('the snapshot file', () => fs.existsSync(snapshotPath) && fs.statSync(snapshotPath).size > 0, 15000);
    const png = fs.readFileSync(snapshotPath);
    check(png.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) && png.length > 20000,
      'the PNG snapshot is a PNG of the charts', snapshotName + ', ' + png.length + ' bytes, ' + png.readUInt32BE(16) + 'x' + png.readUInt32BE(20));
    await pageC.screenshot({ path: path.join(artifacts, 'scope-after-noise.png') });

    // The board goes away: the page says so and stays up, and a command is not sent.
    board.child.kill('SIGTERM');
    const lost = await waitFor('the lost link on the page', async () => { const now = await health(pageC); return now.link.startsWith('lost') ? now.link : null; }, 15000);
    await typeAndSet(pageC, '8', { 'cmd-value-8': '0' });
    const refusal = await waitFor('the refusal', () => pageC.$eval('#message-8', (cell) => cell.textContent), 10000);
    check(refusal.includes('the link is lost'), 'a lost link shows on the page, which stays up and sends nothing', lost + '; ' + refusal);
    await pageC.close();
    scopeEndsWith = 3;
  } catch (error) {
    check(false, 'the run completes', error.stack || String(error));
  } finally {
    await browser.close().catch(() => {});
    await Promise.race([browserProcess.child.exited, sleep(10000)]);
    const stopped = scope.child.exitStatus ? Promise.resolve(scope.child.exitStatus) : (scope.child.kill('SIGINT'), scope.child.exited);
    const status = await Promise.race([stopped, sleep(10000).then(() => null)]);
    check(status !== null && status.code === scopeEndsWith, 'jointctl scope stops on Ctrl-C, with exit code 3 after the lost link', JSON.stringify(status));
    try { fs.rmSync(profile, { recursive: true, force: true }); } catch (error) { console.log('note: ' + profile + ' left behind: ' + error.message); }
  }
}

// Every frame of the recording's span: consecutive frame numbers, nine points each,
// board time stepping one frame period (2 ms) from each frame to the next.
function checkRecording(csv, summaryText) {
  const lines = csv.trim().split('\n');
  check(lines[0] === 'frame,board_time_s,id,name,value,bits,timestamp', 'the recording has the columns of jointctl stream', lines[0]);
  const frames = new Map();
  for (const line of lines.slice(1)) {
    const [frame, time, id] = line.split(',');
    if (!frames.has(frame)) frames.set(frame, { time: Number(time), ids: [] });
    frames.get(frame).ids.push(Number(id));
  }
  const numbers = [...frames.keys()].map(Number);
  let consecutive = true, nine = true, steps = true, worstStep = 0;
  for (let i = 0; i < numbers.length; i++) {
    const frame = frames.get(String(numbers[i]));
    if (frame.ids.length !== 9 || frame.ids.slice(0, 8).some((id, k) => id !== k)) nine = false;
    if (i === 0) continue;
    if (numbers[i] !== numbers[i - 1] + 1) consecutive = false;
    const step = frame.time - frames.get(String(numbers[i - 1])).time;
    worstStep = Math.max(worstStep, Math.abs(step - 0.002));
    if (Math.abs(step - 0.002) > 0.0005) steps = false;
  }
  const span = numbers.length ? frames.get(String(numbers[numbers.length - 1])).time - frames.get(String(numbers[0])).time : 0;
  check(numbers.length > 500 && consecutive && nine && steps, 'the CSV recorded from the page has every frame of its time span',
    numbers.length + ' frames over ' + span.toFixed(3) + ' s of board time (expected ' + (Math.round(span / 0.002) + 1) +
    '), numbered ' + numbers[0] + '-' + numbers[numbers.length - 1] + ', largest step error ' + (worstStep * 1e6).toFixed(0) + ' us');
  check(numbers.length === Math.round(span / 0.002) + 1, 'the frame count matches the span at 500 frames/s');
  check(summaryText.includes(numbers.length + ' frames'), 'the page states the recording\'s frame count', summaryText);
}

const overall = setTimeout(() => { console.log('FAIL the test did not finish within 300 s'); process.exit(1); }, 300000);
main().catch((error) => check(false, 'the run completes', error.stack || String(error))).finally(() => {
  clearTimeout(overall);
  for (const child of children) if (child.exitStatus === null) child.kill('SIGKILL');
  console.log(passes + ' checks passed, ' + failures + ' failed; artifacts in ' + artifacts);
  process.exit(failures ? 1 : 0);
});

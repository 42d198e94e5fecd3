// The page of `jointctl scope`: strip charts fed by the server's event stream, the link's
// health, the board's commands and the recording.  Everything it knows of the board comes
// from /api/board; every number it shows of the link comes from the server, except the
// points per second that this page itself received.
'use strict';

const KEEP_S = 60;           // seconds of points kept for the window (the longest allowed)
const REDRAW_MS = 100;       // live charts are redrawn ten times a second
const STRIP_HEIGHT_PX = 150;

const state = {
  board: null,
  times: [],                 // board time of each point, seconds
  values: [],                // values[k][i]: series k at times[i]
  charts: [],                // one uPlot per series (null while hidden)
  paused: null,              // {times, values, start, end} frozen at the pause
  zoom: null,                // [min, max] board seconds while zoomed into a paused window
  pointsReceived: 0,         // points of one series received since the page opened
  lastBatchSeq: 0,
  batchesMissed: 0,
  rateHistory: [],           // [wall ms, points received, board time] per batch
  health: null,
  lastSubmitted: {},         // control key -> id last sent from it
  openedAt: performance.now(),
};

function $(id) { return document.getElementById(id); }

function post(url, fields) {
  return fetch(url, {
    method: 'POST',
    headers: { 'X-Jointctl': 'scope', 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(fields || {}),
  }).then(async (response) => {
    let body = {};
    try { body = await response.json(); } catch (e) { body = { error: 'the scope answered ' + response.status }; }
    return { ok: response.ok, body };
  }, () => ({ ok: false, body: { error: 'the scope does not answer (is jointctl scope still running?)' } }));
}

// ---- charts

function seriesTitle(series) {
  return series.label + ' [' + series.unit + ']  (' + series.name + ', id ' + series.id + ')';
}

function makeChart(k) {
  const series = state.board.series[k];
  const strip = document.createElement('div');
  strip.className = 'strip';
  strip.id = 'strip-' + series.name;
  $('charts').appendChild(strip);
  const width = Math.max(300, $('charts').clientWidth - 4);
  const options = {
    title: seriesTitle(series),
    width,
    height: STRIP_HEIGHT_PX,
    scales: { x: { time: false, range: (u, min, max) => xRange(min, max) } },
    axes: [
      { label: 'board time (s)', labelSize: 14, size: 30 },
      { label: series.unit, labelSize: 14, size: 60, space: 18 },
    ],
    series: [{}, { label: series.label, stroke: 'hsl(' + (k * 53 % 360) + ',70%,40%)', width: 1, points: { show: false } }],
    legend: { show: false },
    cursor: {
      sync: { key: 'scope' },
      drag: { x: true, y: false, setScale: false },
    },
    hooks: { setSelect: [onSelect] },
  };
  return new uPlot(options, [[], []], strip);
}

// The x range: the live window, or the paused window, or the zoom inside it.
function xRange(min, max) {
  if (state.zoom) return state.zoom;
  if (state.paused) return [state.paused.start, state.paused.end];
  const end = state.times.length ? state.times[state.times.length - 1] : 0;
  return [end - windowSeconds(), end];
}

function onSelect(u) {
  const select = u.select;
  if (select.width > 4 && state.paused) {
    const min = u.posToVal(select.left, 'x');
    const max = u.posToVal(select.left + select.width, 'x');
    state.zoom = [min, max];
    $('reset-zoom').hidden = false;
    draw();
  }
  u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
}

function windowSeconds() {
  const value = Number($('window-s').value);
  if (!Number.isFinite(value)) return 10;
  return Math.min(60, Math.max(1, value));
}

function lowerBound(array, value) {
  let low = 0, high = array.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (array[mid] < value) low = mid + 1; else high = mid;
  }
  return low;
}

// At most two points per pixel column: its least and its greatest value, so a spike in a
// 60 s window still shows while the browser draws a few thousand points, not 30000.
function pixelDecimate(times, values, from, to, columns) {
  const count = to - from;
  if (count <= 2 * columns) return [times.slice(from, to), values.slice(from, to)];
  const xs = [], ys = [];
  const perColumn = count / columns;
  for (let c = 0; c < columns; c++) {
    const a = from + Math.floor(c * perColumn), b = Math.min(to, from + Math.floor((c + 1) * perColumn));
    if (a >= b) continue;
    let lo = a, hi = a;
    for (let i = a; i < b; i++) {
      if (values[i] < values[lo]) lo = i;
      if (values[i] > values[hi]) hi = i;
    }
    const first = Math.min(lo, hi), second = Math.max(lo, hi);
    xs.push(times[first]); ys.push(values[first]);
    if (second !== first) { xs.push(times[second]); ys.push(values[second]); }
  }
  return [xs, ys];
}

function draw() {
  const source = state.paused || state;
  const [start, end] = xRange();
  const from = lowerBound(source.times, start);
  const to = lowerBound(source.times, end + 1e-9);
  state.charts.forEach((chart, k) => {
    if (!chart) return;
    const data = pixelDecimate(source.times, source.values[k], from, to, Math.max(100, chart.bbox.width / devicePixelRatio));
    chart.setData(data, true);
  });
}

function resizeCharts() {
  const width = Math.max(300, $('charts').clientWidth - 4);
  state.charts.forEach((chart) => chart && chart.setSize({ width, height: STRIP_HEIGHT_PX }));
}

function setSeriesShown(k, shown) {
  const name = state.board.series[k].name;
  if (shown && !state.charts[k]) {
    state.charts[k] = makeChart(k);
    // Keep the strips in the board's order.
    state.charts.forEach((chart) => chart && $('charts').appendChild(chart.root.parentNode));
  } else if (!shown && state.charts[k]) {
    const strip = $('strip-' + name);
    state.charts[k].destroy();
    strip.remove();
    state.charts[k] = null;
  }
  draw();
}

// ---- data from the event stream

function onBatch(batch) {
  if (state.lastBatchSeq && batch.seq > state.lastBatchSeq + 1) state.batchesMissed += batch.seq - state.lastBatchSeq - 1;
  state.lastBatchSeq = batch.seq;
  const n = batch.t.length;
  for (let i = 0; i < n; i++) state.times.push(batch.t[i]);
  batch.v.forEach((column, k) => {
    const values = state.values[k];
    for (let i = 0; i < n; i++) values.push(column[i] === null ? NaN : column[i]);
  });
  state.pointsReceived += n;
  // The kept batches a new page gets first arrive at once: the rate starts after them.
  if (performance.now() - state.openedAt < 500) return showHealth(batch.health);
  const newest = n ? batch.t[n - 1] : (state.times.length ? state.times[state.times.length - 1] : NaN);
  state.rateHistory.push([performance.now(), state.pointsReceived, newest]);
  while (state.rateHistory.length > 2 && performance.now() - state.rateHistory[1][0] > 2000) state.rateHistory.shift();
  trimOldPoints();
  showHealth(batch.health);
}

function trimOldPoints() {
  if (!state.times.length) return;
  const oldest = state.times[state.times.length - 1] - KEEP_S - 1;
  const drop = lowerBound(state.times, oldest);
  // Cut in large pieces: shifting arrays of 30000 points on every batch would cost more.
  if (drop < 2000) return;
  state.times.splice(0, drop);
  state.values.forEach((values) => values.splice(0, drop));
}

function pageRate() {
  const history = state.rateHistory;
  if (history.length < 2) return null;
  const [t0, p0] = history[0], [t1, p1] = history[history.length - 1];
  if (t1 - t0 < 500) return null;
  return (p1 - p0) / ((t1 - t0) / 1000);
}

function setText(id, text, className) {
  const cell = $(id);
  cell.textContent = text;
  cell.className = className || '';
}

function showHealth(health) {
  state.health = health;
  const ok = health.link === 'receiving';
  setText('health-link', health.link, ok ? 'good' : 'bad');
  const fps = health.fps;
  const near = Math.abs(fps - health.nominal_fps) <= 0.05 * health.nominal_fps;
  setText('health-fps', fps.toFixed(1) + ' of ' + health.nominal_fps + ' nominal', near ? 'good' : 'bad');
  $('health-fps').title = near ? 'within 5 % of the nominal rate' : 'more than 5 % off the nominal rate';
  $('health-fps').dataset.value = fps;
  const rate = pageRate();
  const cell = $('health-points');
  cell.textContent = rate === null ? 'measuring...' :
    rate.toFixed(1) + (health.frames_per_point > 1 ? ' (one per ' + health.frames_per_point + ' frames)' : ' (one per frame)') +
    (state.batchesMissed ? ', ' + state.batchesMissed + ' updates missed' : '');
  cell.dataset.received = state.pointsReceived;
  cell.dataset.boardTime = state.times.length ? state.times[state.times.length - 1] : '';
  cell.dataset.linkFrames = health.frames;
  setText('health-checksum', String(health.checksum_failures) + (health.bytes_dropped ? ' (' + health.bytes_dropped + ' bytes dropped)' : ''),
    health.checksum_failures ? 'bad' : 'good');
  $('health-checksum').dataset.value = health.checksum_failures;
  setText('health-gaps', health.board_time_gaps + ' (' + health.frames_lost + ' frames lost)', health.board_time_gaps ? 'bad' : 'good');
  $('health-gaps').dataset.value = health.board_time_gaps;
  setText('health-frames', String(health.frames));
  setText('health-board-time', health.board_time_s === null ? '-' : health.board_time_s.toFixed(3) + ' s');
  setText('health-before', health.bytes_before_first_frame + ' bytes');
  showEchoes(health.echoes);
  showCommands(health.commands);
  showRecording(health.recording, health.last_recording);
}

function showEchoes(echoes) {
  const table = $('echoes');
  while (table.rows.length > 1) table.deleteRow(1);
  echoes.forEach((echo) => {
    const row = table.insertRow();
    row.id = 'echo-' + echo.id;
    [String(echo.id), echo.name, echo.value, echo.age_s.toFixed(2) + ' s'].forEach((text) => { row.insertCell().textContent = text; });
  });
}

function showCommands(commands) {
  const byId = {};
  commands.forEach((command) => { byId[command.id] = command; });
  Object.entries(state.lastSubmitted).forEach(([key, id]) => {
    const command = byId[id];
    const cell = $('state-' + key);
    if (!command || !cell) return;
    let text;
    if (command.state === 'confirmed') text = 'id ' + id + ' = ' + command.value + ': confirmed by the echo after ' + Math.round(command.after_ms) + ' ms';
    else if (command.state === 'pending') text = 'id ' + id + ' = ' + command.value + ': pending (waiting for the echo)';
    else text = 'id ' + id + ' = ' + command.value + ': NOT confirmed (no echo of this value within 2 s)';
    cell.textContent = text;
    cell.className = 'state-' + command.state.replace(' ', '-');
    cell.dataset.state = command.state;
  });
}

// ---- commands

function addControl(key, labelText, unit, withId) {
  const row = document.createElement('div');
  row.className = 'control';
  row.innerHTML = '<label></label>' + (withId ? 'id <input class="id" type="text" id="cmd-id-' + key + '"> value ' : '') +
    '<input type="text" id="cmd-value-' + key + '"> <span class="unit"></span> <button type="button" id="cmd-set-' + key + '">Set</button>' +
    '<span class="message" role="alert" id="message-' + key + '"></span><span id="state-' + key + '"></span>';
  row.querySelector('label').textContent = labelText;
  row.querySelector('.unit').textContent = unit;
  $('controls').appendChild(row);
  const submit = async () => {
    const id = withId ? $('cmd-id-' + key).value.trim() : key;
    const value = $('cmd-value-' + key).value.trim();
    $('message-' + key).textContent = '';
    const reply = await post('/api/command', { id, value });
    if (!reply.ok) {
      $('message-' + key).textContent = 'not sent: ' + reply.body.error;
      return;
    }
    state.lastSubmitted[key] = reply.body.id;
    const cell = $('state-' + key);
    cell.textContent = 'id ' + reply.body.id + ' = ' + reply.body.value + ': pending (waiting for the echo)';
    cell.className = 'state-pending';
    cell.dataset.state = 'pending';
  };
  $('cmd-set-' + key).addEventListener('click', submit);
  row.querySelectorAll('input').forEach((input) => input.addEventListener('keydown', (event) => { if (event.key === 'Enter') submit(); }));
}

function buildControls(board) {
  if (!board.takes_commands) {
    $('controls').textContent = board.name + ' takes no commands (it has no receive path).';
    return;
  }
  board.controls.forEach((control) => addControl(String(control.id), control.label, control.unit, false));
  addControl('any', 'any id ' + board.first_writable_id + '-' + board.last_writable_id, '', true);
}

// ---- recording and snapshot

function showRecording(recording, last) {
  const button = $('record');
  const status = $('record-state');
  if (recording) {
    button.textContent = 'Stop recording';
    button.dataset.recording = 'yes';
    status.textContent = 'recording ' + recording.name + ': ' + recording.frames + ' frames';
  } else {
    button.textContent = 'Record CSV';
    button.dataset.recording = '';
    if (last && !status.querySelector('a')) showRecordLink(last);
  }
}

function showRecordLink(summary) {
  const status = $('record-state');
  status.textContent = '';
  const link = document.createElement('a');
  link.id = 'record-link';
  link.href = '/records/' + encodeURIComponent(summary.name);
  link.download = summary.name;
  link.textContent = summary.name;
  status.appendChild(link);
  status.appendChild(document.createTextNode(': ' + summary.frames + ' frames, ' + summary.span_s.toFixed(3) + ' s of board time' +
    (summary.error ? ' - ' + summary.error : '')));
}

async function toggleRecording() {
  const recording = $('record').dataset.recording === 'yes';
  const reply = await post(recording ? '/api/record/stop' : '/api/record/start');
  if (!reply.ok) { $('record-state').textContent = 'recording: ' + reply.body.error; return; }
  if (recording) showRecordLink(reply.body.recording);
  else { $('record').dataset.recording = 'yes'; $('record').textContent = 'Stop recording'; $('record-state').textContent = 'recording ' + reply.body.name; }
}

function snapshot() {
  const charts = state.charts.filter((chart) => chart);
  const ratio = devicePixelRatio;
  const titleHeight = 18, headerHeight = 26;
  const width = Math.max(...charts.map((chart) => chart.ctx.canvas.width), 400);
  const height = headerHeight * ratio + charts.reduce((sum, chart) => sum + chart.ctx.canvas.height + titleHeight * ratio, 0);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, width, height);
  ctx.fillStyle = '#222';
  ctx.font = (13 * ratio) + 'px sans-serif';
  const [start, end] = xRange();
  ctx.fillText(state.board.name + '  board time ' + start.toFixed(3) + ' to ' + end.toFixed(3) + ' s  ' + new Date().toISOString(), 6 * ratio, 17 * ratio);
  let y = headerHeight * ratio;
  charts.forEach((chart) => {
    ctx.fillText(chart.root.querySelector('.u-title').textContent, 6 * ratio, y + 13 * ratio);
    y += titleHeight * ratio;
    ctx.drawImage(chart.ctx.canvas, 0, y);
    y += chart.ctx.canvas.height;
  });
  const name = 'scope-' + state.board.name + '-' + new Date().toISOString().replace(/[:.]/g, '-') + '.png';
  canvas.toBlob((blob) => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    $('snapshot-state').textContent = 'saved ' + name + ' (' + blob.size + ' bytes)';
    $('snapshot-state').dataset.name = name;
  }, 'image/png');
}

// ---- pause and zoom

function togglePause() {
  if (state.paused) {
    state.paused = null;
    state.zoom = null;
    $('pause').textContent = 'Pause';
    $('reset-zoom').hidden = true;
    $('zoom-hint').textContent = 'pause, then drag across a chart to zoom';
  } else {
    const [start, end] = xRange();
    const from = lowerBound(state.times, start);
    state.paused = { times: state.times.slice(from), values: state.values.map((v) => v.slice(from)), start, end };
    $('pause').textContent = 'Resume';
    $('zoom-hint').textContent = 'paused: drag across a chart to zoom';
  }
  draw();
}

// ---- start

async function start() {
  const response = await fetch('/api/board');
  const board = await response.json();
  state.board = board;
  document.title = 'jointctl scope: ' + board.name;
  $('board-name').textContent = board.name + ' (' + board.nominal_fps + ' frames/s nominal)';
  state.values = board.series.map(() => []);
  state.charts = board.series.map(() => null);
  board.series.forEach((series, k) => {
    const label = document.createElement('label');
    label.innerHTML = '<input type="checkbox" checked> ';
    label.appendChild(document.createTextNode(series.label + ' [' + series.unit + ']'));
    label.style.display = 'block';
    const box = label.querySelector('input');
    box.id = 'show-' + series.name;
    box.addEventListener('change', () => setSeriesShown(k, box.checked));
    $('series-choice').appendChild(label);
    state.charts[k] = makeChart(k);
  });
  buildControls(board);
  $('pause').addEventListener('click', togglePause);
  $('reset-zoom').addEventListener('click', () => { state.zoom = null; $('reset-zoom').hidden = true; draw(); });
  $('window-s').addEventListener('change', () => { $('window-s').value = windowSeconds(); if (state.paused) togglePause(), togglePause(); draw(); });
  $('record').addEventListener('click', toggleRecording);
  $('snapshot').addEventListener('click', snapshot);
  window.addEventListener('resize', resizeCharts);

  const events = new EventSource('/api/events');
  events.onopen = () => setText('health-page', 'connected', 'good');
  events.onerror = () => setText('health-page', 'disconnected (retrying)', 'bad');
  events.onmessage = (event) => onBatch(JSON.parse(event.data));
  setInterval(() => { if (!state.paused) draw(); }, REDRAW_MS);
}

start();

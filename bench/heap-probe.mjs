// What a presentation page's renderer keeps, asked over the engine's remote debugging (which only
// bench_movie_soak --debug-port opens, on loopback):
//
//   node --experimental-websocket bench/heap-probe.mjs PORT OUT.json
//       after a full collection: the script heap used, the page's DOM counters and listeners, and a
//       heap snapshot summed by constructor (count and bytes), written to OUT.json
//   node bench/heap-probe.mjs --compare EARLY.json LATE.json
//       the figures side by side and the constructors that grew most

import { readFileSync, writeFileSync } from 'node:fs';

function compare(earlyFile, lateFile) {
  const early = JSON.parse(readFileSync(earlyFile, 'utf8'));
  const late = JSON.parse(readFileSync(lateFile, 'utf8'));
  const mb = (bytes) => (bytes / 1048576).toFixed(2);
  console.log(`script heap used ${mb(early.heap.usedSize)} -> ${mb(late.heap.usedSize)} MB` +
              ` (of ${mb(early.heap.totalSize)} -> ${mb(late.heap.totalSize)})`);
  for (const key of Object.keys(late.dom))
    console.log(`${key} ${early.dom[key]} -> ${late.dom[key]}`);
  for (const key of ['JSHeapUsedSize', 'Nodes', 'JSEventListeners', 'Documents', 'Frames',
                     'LayoutObjects'])
    console.log(`metric ${key} ${early.metrics[key]} -> ${late.metrics[key]}`);
  console.log(`snapshot ${mb(early.snapshotBytes)} -> ${mb(late.snapshotBytes)} MB self size`);
  const rows = Object.entries(late.constructors).map(([name, [count, bytes]]) => {
    const [count0, bytes0] = early.constructors[name] || [0, 0];
    return { name, count: count - count0, bytes: bytes - bytes0, total: bytes };
  });
  rows.sort((a, b) => b.bytes - a.bytes);
  console.log('largest growth by constructor (count, bytes, bytes now):');
  for (const row of rows.slice(0, 15))
    console.log(`  ${row.name.slice(0, 60).padEnd(60)} ${String(row.count).padStart(7)}` +
                ` ${String(row.bytes).padStart(10)} ${String(row.total).padStart(10)}`);
}

// A DevTools session over its WebSocket: call(method, params) answers with the result.
async function connect(url) {
  const socket = new WebSocket(url);
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = reject;
  });
  let next = 0;
  const waiting = new Map();
  const handlers = new Map();
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.method && handlers.has(message.method)) handlers.get(message.method)(message.params);
    else if (waiting.has(message.id)) {
      waiting.get(message.id)(message);
      waiting.delete(message.id);
    }
  };
  return {
    on: (method, handler) => handlers.set(method, handler),
    call: (method, params = {}) => new Promise((resolve, reject) => {
      const id = ++next;
      waiting.set(id, (m) => (m.error ? reject(new Error(method + ': ' + m.error.message))
                                      : resolve(m.result)));
      socket.send(JSON.stringify({ id, method, params }));
    }),
    close: () => socket.close(),
  };
}

async function probe(port, out) {
  const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  const page = targets.find((t) => t.type === 'page' && !t.url.startsWith('about:'));
  if (!page) throw new Error('no page to probe: ' + JSON.stringify(targets));
  const session = await connect(page.webSocketDebuggerUrl);
  const chunks = [];
  session.on('HeapProfiler.addHeapSnapshotChunk', (params) => chunks.push(params.chunk));
  const call = session.call;
  await call('HeapProfiler.enable');
  await call('HeapProfiler.collectGarbage');
  const heap = await call('Runtime.getHeapUsage');
  const dom = await call('Memory.getDOMCounters');
  await call('Performance.enable');
  const metrics = Object.fromEntries((await call('Performance.getMetrics')).metrics
    .map(({ name, value }) => [name, value]));
  await call('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  session.close();

  const snapshot = JSON.parse(chunks.join(''));
  const fields = snapshot.snapshot.meta.node_fields;
  const types = snapshot.snapshot.meta.node_types[0];
  const width = fields.length;
  const typeAt = fields.indexOf('type');
  const nameAt = fields.indexOf('name');
  const sizeAt = fields.indexOf('self_size');
  const constructors = {};
  let snapshotBytes = 0;
  for (let i = 0; i < snapshot.nodes.length; i += width) {
    const type = types[snapshot.nodes[i + typeAt]];
    const name = type === 'object' || type === 'native' || type === 'closure'
      ? snapshot.strings[snapshot.nodes[i + nameAt]] : `(${type})`;
    const key = `${type}:${name}`;
    const row = constructors[key] || (constructors[key] = [0, 0]);
    row[0] += 1;
    row[1] += snapshot.nodes[i + sizeAt];
    snapshotBytes += snapshot.nodes[i + sizeAt];
  }
  writeFileSync(out, JSON.stringify({ url: page.url, heap, dom, metrics, snapshotBytes,
                                      constructors }));
  console.log(`${out}: heap used ${(heap.usedSize / 1048576).toFixed(2)} MB, nodes ${dom.nodes},` +
              ` listeners ${dom.jsEventListeners}, documents ${dom.documents}`);
}

const args = process.argv.slice(2);
if (args[0] === '--compare') compare(args[1], args[2]);
else await probe(args[0], args[1]);

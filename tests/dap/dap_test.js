#!/usr/bin/env node
// The debugger driven by a real Debug Adapter Protocol client on the example
// programs, through `vantor_run --dap` (standard input and output) or through
// the window program with --dap-port under a private Xvfb.
//
//   node dap_test.js --run PATH_TO_VANTOR_RUN --examples DIR [--transcript] [CASE...]
//   node dap_test.js --gui PATH_TO_VANTOR_GUI --examples DIR [--transcript] [CASE...]
'use strict';

const assert = require('assert');
const cp = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const TIMEOUT_MS = 30000;

function parseArguments(argv) {
    const options = { cases: [], transcript: false };
    for (let i = 0; i < argv.length; ++i) {
        const a = argv[i];
        if (a === '--run' || a === '--gui' || a === '--examples') options[a.slice(2)] = argv[++i];
        else if (a === '--transcript') options.transcript = true;
        else options.cases.push(a);
    }
    if (!(options.run || options.gui) || !options.examples) {
        console.error('usage: dap_test.js (--run VANTOR_RUN | --gui VANTOR_GUI) --examples DIR [--transcript] [CASE...]');
        process.exit(2);
    }
    return options;
}
const options = parseArguments(process.argv.slice(2));

// Labels of a program from the pasmo symbol file beside it ("name EQU 0ABCDH").
function readLabels(program) {
    const symbols = program.replace(/\.bin$/, '.sym');
    const labels = {};
    for (const line of fs.readFileSync(symbols, 'utf8').split('\n')) {
        const m = /^(\w+)\s+EQU\s+([0-9A-F]+)H/i.exec(line);
        if (m) labels[m[1]] = parseInt(m[2], 16);
    }
    return labels;
}

const hex16 = (n) => '0x' + n.toString(16).toUpperCase().padStart(4, '0');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const bitmapProgram = path.join(options.examples, 'bitmap_draw.bin');
const labels = readLabels(bitmapProgram);

// ------------------------------------------------------------------ adapters

function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.listen(0, '127.0.0.1', () => {
            const port = server.address().port;
            server.close(() => resolve(port));
        });
        server.on('error', reject);
    });
}

// A private X server for the window program; resolves to its display number.
function startXvfb() {
    return new Promise((resolve, reject) => {
        const xvfb = cp.spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x1000x24', '-nolisten', 'tcp'],
                              { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
        let text = '';
        xvfb.stdio[3].on('data', (d) => {
            text += d.toString();
            if (text.includes('\n')) resolve({ process: xvfb, display: parseInt(text, 10) });
        });
        xvfb.on('error', reject);
        xvfb.on('exit', () => reject(new Error('Xvfb ended early')));
    });
}

let xvfb = null;

// Connects the client to the window program's port once it listens. The
// socket that gets through is the client's own: a probe connection would
// hold the one client place for a moment.
async function connectWhenListening(client, port, adapter) {
    const deadline = Date.now() + TIMEOUT_MS;
    for (;;) {
        try {
            const socket = await new Promise((resolve, reject) => {
                const s = net.createConnection(port, '127.0.0.1', () => resolve(s));
                s.on('error', reject);
            });
            client.connect(socket, socket);
            return;
        } catch (e) {
            if (adapter.exitCode !== null) throw new Error('the window program ended with ' + adapter.exitCode);
            if (Date.now() > deadline) throw new Error('no debugger port ' + port);
            await sleep(100);
        }
    }
}

// The window program listening on a free port, with the run's secret from
// the file it writes in its own private folder.
async function startGui() {
    if (!xvfb) xvfb = await startXvfb();
    const port = await freePort();
    const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'corvel_dap_'));
    const adapter = cp.spawn(options.gui, ['--dap-port', String(port)], {
        env: Object.assign({}, process.env, { DISPLAY: ':' + xvfb.display, XDG_RUNTIME_DIR: runtime }),
        stdio: ['ignore', 'ignore', 'inherit'],
    });
    const secretFile = path.join(runtime, 'corvel', 'dap-' + port + '.json');
    const deadline = Date.now() + TIMEOUT_MS;
    while (!fs.existsSync(secretFile)) {
        if (adapter.exitCode !== null) throw new Error('the window program ended with ' + adapter.exitCode);
        if (Date.now() > deadline) throw new Error('no secret file ' + secretFile);
        await sleep(50);
    }
    return { adapter, port, runtime, secret: JSON.parse(fs.readFileSync(secretFile, 'utf8')).secret };
}

// A client and the program it debugs.
async function openSession() {
    let client, adapter = null;
    if (options.run) {
        // The client starts `runtime executable`: vantor_run --dap.
        client = new DebugClient(options.run, '--dap', 'corvel', {}, true);
        await client.start();
        adapter = client._adapterProcess;
    } else {
        const gui = await startGui();
        adapter = gui.adapter;
        client = new DebugClient('unused', 'unused', 'corvel');
        client.corvelSecret = gui.secret;
        client.corvelRuntime = gui.runtime;
        await connectWhenListening(client, gui.port, adapter);
    }
    client.defaultTimeout = TIMEOUT_MS;
    if (options.transcript) recordTranscript(client);
    return { client, adapter };
}

function recordTranscript(client) {
    const send = client.send.bind(client);
    client.send = (command, args) => {
        console.log('--> ' + JSON.stringify({ command, arguments: args }));
        return send(command, args).then((response) => {
            console.log('<-- ' + JSON.stringify(response));
            return response;
        }, (error) => {
            console.log('<-- error: ' + error.message);
            throw error;
        });
    };
    const dispatch = client.dispatch.bind(client);
    client.dispatch = (body) => {
        const message = JSON.parse(body);
        if (message.type === 'event') console.log('<-- event ' + body);
        dispatch(body);
    };
}

async function closeSession({ client, adapter }) {
    await client.disconnectRequest({});
    if (options.run) {
        const code = await waitForExit(adapter);
        assert.strictEqual(code, 0, 'vantor_run ends with 0 after a disconnect');
    } else {
        // The window stays open without a client; Escape or a signal ends it.
        await sleep(300);
        assert.strictEqual(adapter.exitCode, null, 'the window program keeps running after a disconnect');
        adapter.kill('SIGTERM');
        await waitForExit(adapter);
        fs.rmSync(client.corvelRuntime, { recursive: true, force: true });
    }
}

function waitForExit(child) {
    if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
    return new Promise((resolve) => child.on('exit', (code) => resolve(code)));
}

// initialize, launch, breakpoints, configurationDone; resolves after the
// configurationDone response.
async function launch(client, launchArguments, configure = async () => {}) {
    const initialized = client.waitForEvent('initialized');
    const init = await client.initializeRequest({ adapterID: 'corvel', linesStartAt1: true, columnsStartAt1: true });
    assert.ok(init.body.supportsConfigurationDoneRequest);
    // Through a port the run's secret goes along; standard input needs none.
    const secret = client.corvelSecret ? { secret: client.corvelSecret } : {};
    await client.launchRequest(Object.assign({ program: bitmapProgram }, launchArguments, secret));
    await initialized;
    await configure();
    await client.configurationDoneRequest();
}

async function registers(client) {
    const scopes = await client.scopesRequest({ frameId: 0 });
    const registerScope = scopes.body.scopes.find((s) => s.name === 'Registers');
    const variables = await client.variablesRequest({ variablesReference: registerScope.variablesReference });
    const values = {};
    for (const v of variables.body.variables) values[v.name] = v.value;
    return values;
}

async function topFrame(client) {
    const trace = await client.stackTraceRequest({ threadId: 1 });
    return { pc: parseInt(trace.body.stackFrames[0].instructionPointerReference, 16), frames: trace.body.stackFrames };
}

async function stoppedAt(client, reason) {
    const event = await client.waitForEvent('stopped');
    assert.strictEqual(event.body.reason, reason, 'stop reason: ' + JSON.stringify(event.body));
    return event;
}

// The program draws and then waits for a key in a loop: pauses until it is
// paused there, going on again while it is still drawing (a loaded machine
// takes longer to get there).
async function pauseInKeyLoop(client) {
    const deadline = Date.now() + TIMEOUT_MS;
    for (;;) {
        const stopped = stoppedAt(client, 'pause');
        await client.pauseRequest({ threadId: 1 });
        await stopped;
        const { pc } = await topFrame(client);
        if (pc >= labels.wait_key && pc < labels.wait_key + 6) return;
        assert.ok(Date.now() < deadline, 'never paused in the key loop; last at ' + hex16(pc));
        await client.continueRequest({ threadId: 1 });
        await sleep(100);
    }
}


// A key into the machine: typed into the window (focused, held 300 ms so
// that a frame's poll sees it), or a Debug Console line for vantor_run.
async function typeKey(client, adapter, key) {
    if (options.run) {
        await client.evaluateRequest({ expression: '>' + key + '\\c', context: 'repl' });
        return;
    }
    const env = Object.assign({}, process.env, { DISPLAY: ':' + xvfb.display });
    const xdotool = (...argv) => cp.execFileSync('xdotool', argv, { env, encoding: 'utf8' });
    const window = xdotool('search', '--sync', '--pid', String(adapter.pid)).trim().split('\n')[0];
    xdotool('windowfocus', window);
    xdotool('keydown', key, 'sleep', '0.3', 'keyup', key);
}

// A program that waits for keys in HALT with interrupts enabled:
// IM 1 / EI / HALT / JR back to the EI; the handler at 0038 stores the key
// at 9000: IN A,(81h) / LD (9000h),A / EI / RET.
function writeKeyWaitingProgram() {
    const file = path.join(os.tmpdir(), 'dap_test_' + process.pid + '_key_waiting.bin');
    const bytes = Buffer.alloc(0x40);
    Buffer.from([0xED, 0x56, 0xFB, 0x76, 0x18, 0xFC]).copy(bytes, 0x00);
    Buffer.from([0xDB, 0x81, 0x32, 0x00, 0x90, 0xFB, 0xC9]).copy(bytes, 0x38);
    fs.writeFileSync(file, bytes);
    return file;
}


// vantor_run --dap with --frames: the run ends after that many frames, and
// the client hears of it (exited, terminated). Its own process: the test
// client starts vantor_run with --dap alone.
async function framesLimitEndsTheSession() {
    const child = cp.spawn(options.run, ['--dap', '--frames', '30'], { stdio: ['pipe', 'pipe', 'ignore'] });
    let seq = 1;
    const send = (command, args) => {
        const body = JSON.stringify({ seq: seq++, type: 'request', command, arguments: args });
        child.stdin.write('Content-Length: ' + Buffer.byteLength(body) + '\r\n\r\n' + body);
    };
    let received = '';
    const terminated = new Promise((resolve, reject) => {
        child.stdout.on('data', (data) => {
            received += data.toString();
            if (received.includes('"event":"terminated"')) resolve();
        });
        child.on('exit', () => reject(new Error('vantor_run ended without a terminated event: ' + received)));
    });
    const exited = waitForExit(child);
    // The bitmap program waits for a key in a loop for ever.
    send('initialize', { adapterID: 'corvel' });
    send('launch', { program: bitmapProgram });
    send('configurationDone', {});
    let timer;
    const timeout = new Promise((resolve, reject) => {
        timer = setTimeout(() => reject(new Error('no end after 30 frames')), TIMEOUT_MS);
    });
    await Promise.race([terminated, timeout]).finally(() => clearTimeout(timer));
    assert.ok(received.includes('"event":"exited"'), received);
    assert.strictEqual(await exited, 0);
}
framesLimitEndsTheSession.ownProcess = true;

// ------------------------------------------------------------------ cases

const cases = {
    async stop_on_entry(client) {
        const stopped = stoppedAt(client, 'entry');
        await launch(client, { stopOnEntry: true });
        await stopped;
        const { pc, frames } = await topFrame(client);
        assert.strictEqual(pc, 0x0000);
        assert.strictEqual(frames.length, 1);
        const threads = await client.threadsRequest();
        assert.strictEqual(threads.body.threads.length, 1);
    },

    async label_breakpoint_registers_step_out(client) {
        // A breakpoint on the routine plot: the diagonal calls it first with
        // B = 0 (the line) and C = A = 32 (the column).
        const output = client.assertOutput('stdout', 'Bitmap: frame and diagonal drawn.');
        const stopped = stoppedAt(client, 'breakpoint');
        await launch(client, {}, async () => {
            const set = await client.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'plot' }] });
            assert.strictEqual(set.body.breakpoints[0].verified, true, JSON.stringify(set.body));
            assert.strictEqual(parseInt(set.body.breakpoints[0].instructionReference, 16), labels.plot);
        });
        await stopped;
        await output;
        let { pc, frames } = await topFrame(client);
        assert.strictEqual(pc, labels.plot);
        // The caller from the shadow call stack: the CALL in the diagonal loop.
        assert.strictEqual(frames.length, 2);
        const callSite = parseInt(frames[1].instructionPointerReference, 16);
        assert.ok(callSite > labels.diagonal && callSite < labels.diagonal + 8, 'call site ' + hex16(callSite));
        const r = await registers(client);
        assert.strictEqual(r.B, '0x00');
        assert.strictEqual(r.C, '0x20');
        assert.strictEqual(r.A, '0x20');
        assert.strictEqual(r.PC, hex16(labels.plot));

        // Step out: back after the CALL, one frame left, and B still 0.
        let stop = stoppedAt(client, 'step');
        await client.stepOutRequest({ threadId: 1 });
        await stop;
        ({ pc, frames } = await topFrame(client));
        assert.strictEqual(pc, callSite + 3);
        assert.strictEqual(frames.length, 1);

        // Continue to the next call of plot: the second line of the diagonal.
        stop = stoppedAt(client, 'breakpoint');
        await client.continueRequest({ threadId: 1 });
        await stop;
        assert.strictEqual((await registers(client)).B, '0x01');
    },

    async step_over_call(client) {
        // Stop on the CALL plot itself, then step over it: the next
        // instruction after it, with plot's drawing done.
        const stopped = stoppedAt(client, 'breakpoint');
        const callSite = labels.diagonal + 4; // LD A,B / ADD A,32 / LD C,A
        await launch(client, {}, async () => {
            await client.customRequest('setInstructionBreakpoints', { breakpoints: [{ instructionReference: hex16(callSite) }] });
        });
        await stopped;
        assert.strictEqual((await topFrame(client)).pc, callSite);
        const stop = stoppedAt(client, 'step');
        await client.nextRequest({ threadId: 1 });
        await stop;
        const { pc, frames } = await topFrame(client);
        assert.strictEqual(pc, callSite + 3);
        assert.strictEqual(frames.length, 1);
        // Line 0, column 32: bit 7 of byte 4 of the first line is set by plot.
        const memory = await client.customRequest('readMemory', { memoryReference: '0xC004', count: 1 });
        assert.strictEqual(Buffer.from(memory.body.data, 'base64')[0] & 0x80, 0x80);
        // Step in, through the loop's tail and its next CALL, goes into the
        // routine, with the call on the shadow stack.
        await client.customRequest('setInstructionBreakpoints', { breakpoints: [] });
        for (let i = 0; i < 8; ++i) {
            const next = stoppedAt(client, 'step');
            await client.stepInRequest({ threadId: 1 });
            await next;
        }
        const inside = await topFrame(client);
        assert.strictEqual(inside.pc, labels.plot);
        assert.strictEqual(inside.frames.length, 2);
    },

    async data_breakpoint_on_bitmap(client) {
        const stopped = stoppedAt(client, 'data breakpoint');
        await launch(client, {}, async () => {
            const info = await client.dataBreakpointInfoRequest({ name: '0xC000', bytes: 6144, asAddress: true });
            assert.ok(info.body.dataId, JSON.stringify(info.body));
            const set = await client.setDataBreakpointsRequest({
                breakpoints: [{ dataId: info.body.dataId, accessType: 'write' }],
            });
            assert.strictEqual(set.body.breakpoints[0].verified, true);
        });
        // The first write is the clear's LD (HL),0 at the bitmap's start,
        // storing the byte already there: a write is seen where it is made.
        const event = await stopped;
        assert.strictEqual(event.body.description, 'write of 0x00 at 0xC000');
        // The instruction that wrote it is the one just before PC: the LDIR
        // that carries the zero along comes next.
        const { pc } = await topFrame(client);
        const next = await client.disassembleRequest({ memoryReference: hex16(pc), instructionCount: 1 });
        assert.strictEqual(next.body.instructions[0].instruction, 'LDIR');
    },

    async pause_memory_disassembly_restart(client) {
        await launch(client, {});
        await pauseInKeyLoop(client);

        // Memory: the top line of the bitmap is all set; write two bytes and read them back.
        let memory = await client.customRequest('readMemory', { memoryReference: '0xC000', count: 32 });
        assert.ok(Buffer.from(memory.body.data, 'base64').equals(Buffer.alloc(32, 0xFF)));
        const written = await client.customRequest('writeMemory', {
            memoryReference: '0xC000', offset: 1, data: Buffer.from([0x12, 0x34]).toString('base64'),
        });
        assert.strictEqual(written.body.bytesWritten, 2);
        memory = await client.customRequest('readMemory', { memoryReference: '0xC000', count: 4 });
        assert.deepStrictEqual([...Buffer.from(memory.body.data, 'base64')], [0xFF, 0x12, 0x34, 0xFF]);
        // The end of memory: what lies past 0xFFFF is unreadable.
        memory = await client.customRequest('readMemory', { memoryReference: '0xFFF8', count: 16 });
        assert.strictEqual(Buffer.from(memory.body.data, 'base64').length, 8);
        assert.strictEqual(memory.body.unreadableBytes, 8);

        // Disassembly with labels: LD HL,title then CALL print.
        const listing = await client.disassembleRequest({ memoryReference: '0x0000', instructionCount: 2, resolveSymbols: true });
        const [first, second] = listing.body.instructions;
        assert.strictEqual(first.address, '0x0000');
        assert.strictEqual(first.instruction, 'LD HL,title');
        assert.strictEqual(second.instruction, 'CALL print');
        const atPlot = await client.disassembleRequest({ memoryReference: hex16(labels.plot), instructionCount: 1 });
        assert.strictEqual(atPlot.body.instructions[0].symbol, 'plot');

        // Restart is the F1 reset: the program placed again, the bitmap blank.
        await client.restartRequest({});
        const paused = stoppedAt(client, 'pause');
        await client.pauseRequest({ threadId: 1 });
        await paused;
        memory = await client.customRequest('readMemory', { memoryReference: '0xC001', count: 2 });
        assert.notDeepStrictEqual([...Buffer.from(memory.body.data, 'base64')], [0x12, 0x34]);
    },

    async evaluate_and_set(client) {
        const stopped = stoppedAt(client, 'breakpoint');
        await launch(client, {}, async () => {
            await client.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'plot', condition: 'B == 3' }] });
        });
        await stopped;
        assert.strictEqual((await registers(client)).B, '0x03');
        const value = await client.evaluateRequest({ expression: 'B + 1', context: 'watch' });
        assert.match(value.body.result, /^0x04\b/);
        const label = await client.evaluateRequest({ expression: 'print', context: 'watch' });
        assert.ok(label.body.result.endsWith('(' + labels.print + ') print'), label.body.result);
        const memory = await client.evaluateRequest({ expression: '(HL) != 0 || Z', context: 'watch' });
        assert.match(memory.body.result, /^0x0[01] /);
        const set = await client.setVariableRequest({ variablesReference: 1, name: 'HL', value: '0x1234' });
        assert.strictEqual(set.body.value, '0x1234');
        assert.strictEqual((await registers(client)).HL, '0x1234');
        const flags = await client.variablesRequest({ variablesReference: 2 });
        assert.deepStrictEqual(flags.body.variables.map((v) => v.name), ['S', 'Z', 'H', 'PV', 'N', 'C']);
    },

    async halt_waits_for_a_typed_key(client, adapter) {
        // The first stop is the handler's breakpoint, after a key woke the
        // halted processor: never "the processor is halted" while it waits.
        const program = writeKeyWaitingProgram();
        const firstStop = client.waitForEvent('stopped');
        await launch(client, { program }, async () => {
            await client.customRequest('setInstructionBreakpoints', { breakpoints: [{ instructionReference: '0x0038' }] });
        });
        const deadline = Date.now() + TIMEOUT_MS;
        let stop = null;
        firstStop.then((event) => { stop = event; });
        while (!stop) {
            assert.ok(Date.now() < deadline, 'no key woke the halted processor');
            await typeKey(client, adapter, 'k');
            await Promise.race([firstStop, sleep(500)]);
        }
        assert.strictEqual(stop.body.reason, 'breakpoint', JSON.stringify(stop.body));
        assert.strictEqual((await topFrame(client)).pc, 0x0038);
        // The handler reads the key the window (or the console) typed.
        const stepped = stoppedAt(client, 'step');
        await client.stepInRequest({ threadId: 1, granularity: 'instruction' });
        await stepped;
        assert.strictEqual((await registers(client)).A, '0x6B');
        fs.unlinkSync(program);
    },

    frames_limit_ends_the_session: framesLimitEndsTheSession,

    async bad_requests(client) {
        const entry = stoppedAt(client, 'entry');
        await launch(client, { stopOnEntry: true });
        await entry;
        const failures = [
            ['noSuchRequest', {}, /unknown request/],
            ['readMemory', { memoryReference: 'nowhere', count: 4 }, /memoryReference/],
            ['writeMemory', { memoryReference: '0x8000', data: '!!!' }, /base64/],
            ['setInstructionBreakpoints', { breakpoints: 'no' }, /array/],
            ['variables', { variablesReference: 999 }, /variablesReference/],
            ['disassemble', { memoryReference: '0x0000', instructionCount: -1 }, /instructionCount/],
        ];
        for (const [command, args, message] of failures) {
            await assert.rejects(client.customRequest(command, args), message, command);
        }
        // The machine is where it was.
        assert.strictEqual((await topFrame(client)).pc, 0);
    },
};

// Cases of the window program alone, which start it themselves.
const guiCases = {
    // A client that leaves without a disconnect and connects again at once is
    // served every time, also before the window has noticed it left.
    async quick_reconnects() {
        const { adapter, port, secret, runtime } = await startGui();
        try {
            for (let cycle = 0; cycle < 200; ++cycle) {
                const response = await initializeOnce(port, secret, cycle + 1);
                assert.strictEqual(response.request_seq, cycle + 1, 'cycle ' + cycle);
                assert.ok(response.success, 'cycle ' + cycle + ': ' + JSON.stringify(response));
            }
            assert.strictEqual(adapter.exitCode, null, 'the window program runs on');
        } finally {
            adapter.kill('SIGTERM');
            await waitForExit(adapter);
            fs.rmSync(runtime, { recursive: true, force: true });
        }
    },
};

// One connection: initialize with the secret, the response, then gone
// without a disconnect. Retries only while the port is not yet open.
async function initializeOnce(port, secret, seq) {
    const deadline = Date.now() + TIMEOUT_MS;
    for (;;) {
        try {
            return await new Promise((resolve, reject) => {
                const socket = net.createConnection(port, '127.0.0.1');
                let received = Buffer.alloc(0);
                const timer = setTimeout(() => { socket.destroy(); reject(new Error('no response to seq ' + seq)); },
                                         TIMEOUT_MS);
                socket.on('connect', () => {
                    const body = JSON.stringify({ seq, type: 'request', command: 'initialize', arguments: { secret } });
                    socket.write('Content-Length: ' + Buffer.byteLength(body) + '\r\n\r\n' + body);
                });
                socket.on('data', (data) => {
                    received = Buffer.concat([received, data]);
                    const text = received.toString();
                    const m = /Content-Length: (\d+)\r\n\r\n/.exec(text);
                    if (m && received.length >= m.index + m[0].length + Number(m[1])) {
                        clearTimeout(timer);
                        socket.destroy();
                        resolve(JSON.parse(received.slice(m.index + m[0].length, m.index + m[0].length + Number(m[1]))));
                    }
                });
                socket.on('close', () => { clearTimeout(timer); reject(new Error('closed without a response to seq ' + seq)); });
                socket.on('error', (e) => { clearTimeout(timer); reject(e); });
            });
        } catch (error) {
            if (error.code !== 'ECONNREFUSED' || Date.now() > deadline) throw error;
            await sleep(50);
        }
    }
}

async function main() {
    const names = options.cases.length ? options.cases : Object.keys(cases);
    let failed = 0;
    for (const name of names) {
        if (options.gui && guiCases[name]) {
            try {
                await guiCases[name]();
                console.log('ok ' + name);
            } catch (error) {
                ++failed;
                console.log('FAILED ' + name + ': ' + (error && error.stack ? error.stack : error));
            }
            continue;
        }
        const body = cases[name];
        if (!body) {
            console.error('unknown case ' + name);
            process.exitCode = 2;
            return;
        }
        if (body.ownProcess) {
            try {
                await body();
                console.log('ok ' + name);
            } catch (error) {
                ++failed;
                console.log('FAILED ' + name + ': ' + (error && error.stack ? error.stack : error));
            }
            continue;
        }
        const session = await openSession();
        try {
            await body(session.client, session.adapter);
            await closeSession(session);
            console.log('ok ' + name);
        } catch (error) {
            ++failed;
            console.log('FAILED ' + name + ': ' + (error && error.stack ? error.stack : error));
            try { session.adapter.kill('SIGKILL'); } catch (e) { /* already gone */ }
        }
    }
    if (xvfb) xvfb.process.kill();
    process.exitCode = failed ? 1 : 0;
}

main().catch((error) => {
    console.log(error);
    if (xvfb) xvfb.process.kill();
    process.exitCode = 1;
});

#!/usr/bin/env node
// Source-level debugging through `vantor_run --dap` with a real Debug Adapter
// Protocol client: breakpoints on lines of the C example and of an assembly
// example, steps by line over a call, the C program's globals.
//
//   node source_level_test.js VANTOR_RUN EXAMPLES_BUILD_DIR EXAMPLES_SOURCE_DIR
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const [vantorRun, examplesBuild, examplesSource] = process.argv.slice(2);
if (!examplesSource) {
    console.error('usage: source_level_test.js VANTOR_RUN EXAMPLES_BUILD_DIR EXAMPLES_SOURCE_DIR');
    process.exit(2);
}
const TIMEOUT_MS = 30000;
const notesSource = path.join(examplesSource, 'c', 'notes.c');

// The 1-based number of the first line of a file that contains text.
function lineOf(file, text) {
    const index = fs.readFileSync(file, 'utf8').split('\n').findIndex((line) => line.includes(text));
    assert.ok(index >= 0, `no line of ${file} contains ${text}`);
    return index + 1;
}

// Resolves once configured, with the first stop's promise (waited for before
// configurationDone, which may stop at once).
async function startSession(launchArguments, configure) {
    const client = new DebugClient(vantorRun, '--dap', 'corvel', {}, true);
    client.defaultTimeout = TIMEOUT_MS;
    await client.start();
    const initialized = client.waitForEvent('initialized');
    const init = await client.initializeRequest({ adapterID: 'corvel', linesStartAt1: true, columnsStartAt1: true });
    assert.ok(init.body.supportsLoadedSourcesRequest, 'loadedSources offered');
    assert.ok(init.body.supportsSteppingGranularity, 'instruction steps offered');
    await client.launchRequest(launchArguments);
    await initialized;
    await configure(client);
    const firstStop = client.waitForEvent('stopped');
    await client.configurationDoneRequest();
    return { client, firstStop };
}

// Sends the request and waits for the stop it causes (waited for first: the
// stop may come in the same read as the response).
async function stopAfter(client, reason, request, args) {
    const event = client.waitForEvent('stopped');
    await client[request](args);
    const body = (await event).body;
    assert.strictEqual(body.reason, reason, JSON.stringify(body));
}

async function topFrame(client) {
    const trace = await client.stackTraceRequest({ threadId: 1 });
    return trace.body.stackFrames[0];
}

// name -> variable of the scope called scopeName, for the top frame.
async function scopeVariables(client, scopeName) {
    const scopes = await client.scopesRequest({ frameId: 0 });
    const scope = scopes.body.scopes.find((s) => s.name === scopeName);
    assert.ok(scope, `a ${scopeName} scope among ${scopes.body.scopes.map((s) => s.name)}`);
    return children(client, scope.variablesReference);
}
async function children(client, reference) {
    assert.ok(reference > 0, 'the variable has children');
    const response = await client.variablesRequest({ variablesReference: reference });
    return Object.fromEntries(response.body.variables.map((v) => [v.name, v]));
}

test('C example: a line breakpoint, a step over a call by line, a global array and a struct', async () => {
    const storeLine = lineOf(notesSource, 'strcpy(lines[line_count++], input);');
    const tallyLine = lineOf(notesSource, '++tally.stored;');
    const commentLine = lineOf(notesSource, '/* Reads a line with echo');
    const readLineLine = lineOf(notesSource, 'static unsigned char read_line(char *buffer)');
    let placed;
    const { client, firstStop } = await startSession(
        {
            program: path.join(examplesBuild, 'notes.hex'),
            sourceFolders: [path.join(examplesSource, 'c')],
            input: 'hello\n',
        },
        async (c) => {
            placed = await c.setBreakpointsRequest({
                source: { path: notesSource },
                breakpoints: [{ line: storeLine }, { line: commentLine }, { line: 100000 }],
            });
        });
    try {
        const [store, moved, beyond] = placed.body.breakpoints;
        assert.deepStrictEqual([store.verified, store.line], [true, storeLine]);
        assert.deepStrictEqual([moved.verified, moved.line], [true, readLineLine], 'moved to the next line with code');
        assert.strictEqual(beyond.verified, false);
        // read_line runs first: its breakpoint, then the store line's.
        assert.strictEqual((await firstStop).body.reason, 'breakpoint');
        await client.setBreakpointsRequest({ source: { path: notesSource }, breakpoints: [{ line: storeLine }] });
        await stopAfter(client, 'breakpoint', 'continueRequest', { threadId: 1 });
        let frame = await topFrame(client);
        assert.strictEqual(frame.source.path, notesSource);
        assert.strictEqual(frame.line, storeLine);
        assert.strictEqual(frame.name, 'main');

        // Step over strcpy by line, then over the tally line.
        await stopAfter(client, 'step', 'nextRequest', { threadId: 1 });
        frame = await topFrame(client);
        assert.deepStrictEqual([frame.source.path, frame.line], [notesSource, tallyLine]);
        await stopAfter(client, 'step', 'nextRequest', { threadId: 1 });
        frame = await topFrame(client);
        // On to the call of put_number (the inline put_text before it has
        // no line record of its own in sdcc's output).
        const callLine = lineOf(notesSource, 'put_number(line_count);');
        assert.ok(frame.line > tallyLine && frame.line <= callLine, `stopped on line ${frame.line}`);
        while (frame.line !== callLine) {
            await stopAfter(client, 'step', 'nextRequest', { threadId: 1 });
            frame = await topFrame(client);
        }

        const globals = await scopeVariables(client, 'Globals');
        assert.match(globals.line_count.value, /^1 /);
        assert.strictEqual(globals.line_count.type, 'unsigned char');
        const lines = await children(client, globals.lines.variablesReference);
        assert.match(lines['[0]'].value, /"hello"/);
        assert.strictEqual(globals.tally.type, 'struct tally');
        const tally = await children(client, globals.tally.variablesReference);
        assert.strictEqual(tally.stored.value, '1');
        assert.match(tally.commands.value, /^0 /);

        // Step into put_number by line, and out again to main.
        await stopAfter(client, 'step', 'stepInRequest', { threadId: 1 });
        frame = await topFrame(client);
        assert.deepStrictEqual([frame.name, frame.line], ['put_number', lineOf(notesSource, 'static void put_number')]);
        const locals = await scopeVariables(client, 'Locals');
        assert.ok('n' in locals, 'the parameter n among ' + Object.keys(locals));
        await stopAfter(client, 'step', 'stepOutRequest', { threadId: 1 });
        frame = await topFrame(client);
        assert.deepStrictEqual([frame.name, frame.line], ['main', callLine]);

        // One instruction, when the client asks for that granularity.
        const before = parseInt(frame.instructionPointerReference, 16);
        await stopAfter(client, 'step', 'nextRequest', { threadId: 1, granularity: 'instruction' });
        const after = parseInt((await topFrame(client)).instructionPointerReference, 16);
        assert.ok(after > before && after <= before + 4, `one instruction on: ${after.toString(16)}`);

        const sources = await client.customRequest('loadedSources', {});
        assert.ok(sources.body.sources.some((s) => s.path === notesSource), JSON.stringify(sources.body));
    } finally {
        await client.disconnectRequest({});
    }
});

test('C example: evaluate by C scope, a condition on a C variable, setVariable on a global, ports', async () => {
    const storeLine = lineOf(notesSource, 'strcpy(lines[line_count++], input);');
    let placed;
    let functions;
    const { client, firstStop } = await startSession(
        {
            program: path.join(examplesBuild, 'notes.hex'),
            sourceFolders: [path.join(examplesSource, 'c')],
            input: 'hello\nworld\n',
        },
        async (c) => {
            placed = await c.setBreakpointsRequest({
                source: { path: notesSource },
                breakpoints: [{ line: storeLine, condition: 'line_count == 1 && input[0] == \'w\'' }],
            });
            // A static function: listed in the .cdb only.
            functions = await c.customRequest('setFunctionBreakpoints', { breakpoints: [{ name: 'put_number' }] });
        });
    try {
        assert.strictEqual(placed.body.breakpoints[0].verified, true, JSON.stringify(placed.body));
        assert.strictEqual(functions.body.breakpoints[0].verified, true, JSON.stringify(functions.body));
        await client.setFunctionBreakpointsRequest({ breakpoints: [] });
        // The first line stored calls put_number; the condition holds only for the second.
        assert.strictEqual((await firstStop).body.reason, 'breakpoint');
        let frame = await topFrame(client);
        if (frame.name === 'put_number')
            await stopAfter(client, 'breakpoint', 'continueRequest', { threadId: 1 });
        frame = await topFrame(client);
        assert.deepStrictEqual([frame.name, frame.line], ['main', storeLine]);

        const evaluate = async (expression) =>
            (await client.evaluateRequest({ expression, frameId: frame.id, context: 'watch' })).body;
        assert.match((await evaluate('input')).result, /^"world"/, 'a static local of main');
        assert.strictEqual((await evaluate('line_count')).result, "1 '\\x01'");
        assert.strictEqual((await evaluate('tally.stored')).result, '1', 'a struct member');
        assert.strictEqual((await evaluate('lines[0][1]')).result, "101 'e'", 'an array element');
        const tally = await evaluate('tally');
        assert.strictEqual(tally.type, 'struct tally');
        assert.ok(tally.variablesReference > 0, 'a struct has children');
        assert.strictEqual((await children(client, tally.variablesReference)).stored.value, '1');
        assert.strictEqual((await evaluate('$pc')).result.split(' ')[0], '0x' + frame.instructionPointerReference.replace(/^0x/, ''));
        await assert.rejects(client.evaluateRequest({ expression: 'nosuchname', frameId: frame.id }), /unknown name/);

        // setVariable on a global, seen by evaluate and by the program's own state.
        const scopes = await client.scopesRequest({ frameId: frame.id });
        const globalsScope = scopes.body.scopes.find((scope) => scope.name === 'Globals');
        const set = await client.customRequest('setVariable', {
            variablesReference: globalsScope.variablesReference, name: 'line_count', value: '3' });
        assert.strictEqual(set.body.value, "3 '\\x03'");
        assert.strictEqual((await evaluate('line_count')).result, "3 '\\x03'");

        // Ports: the last byte written; an input port is not read.
        const globals = await children(client, globalsScope.variablesReference);
        assert.strictEqual(globals.port_border.value, "1 '\\x01' (last written)");
        assert.match(globals.port_keyboard_status.value, /input port 0x80: not read/);

        // An array's elements come in the pages the client asks for.
        assert.strictEqual(globals.lines.indexedVariables, 10);
        const page = await client.variablesRequest({
            variablesReference: globals.lines.variablesReference, filter: 'indexed', start: 8, count: 2 });
        assert.deepStrictEqual(page.body.variables.map((v) => v.name), ['[8]', '[9]']);

        // Locals: one row per name.
        const locals = await scopeVariables(client, 'Locals');
        assert.ok('input' in locals, Object.keys(locals).join(' '));
        assert.ok(!Object.keys(locals).some((name) => name.startsWith('__')), 'no temporaries');
    } finally {
        await client.disconnectRequest({});
    }
});

test('assembly example: a breakpoint on a line of the .asm file, and the stack trace names it', async () => {
    const source = path.join(examplesSource, 'bitmap_draw.asm');
    const plotLine = lineOf(source, 'plot:');
    let placed;
    const { client, firstStop } = await startSession(
        { program: path.join(examplesBuild, 'bitmap_draw.bin'), sourceFolders: [examplesSource] },
        async (c) => {
            placed = await c.setBreakpointsRequest({ source: { path: source }, breakpoints: [{ line: plotLine }] });
        });
    try {
        assert.deepStrictEqual([placed.body.breakpoints[0].verified, placed.body.breakpoints[0].line], [true, plotLine]);
        assert.strictEqual((await firstStop).body.reason, 'breakpoint');
        const trace = await client.stackTraceRequest({ threadId: 1 });
        const [top, caller] = trace.body.stackFrames;
        assert.deepStrictEqual([top.source.path, top.line], [source, plotLine]);
        assert.strictEqual(caller.source.path, source, 'the caller too');
        assert.ok(caller.line > 0);
    } finally {
        await client.disconnectRequest({});
    }
});

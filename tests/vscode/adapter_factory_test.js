'use strict';
// The extension's adapter factory and configuration provider run here under node with a
// small stand-in for the vscode module: which descriptor a launch or an attach gets, how
// the vantor_run path is found, and which configurations are refused.
const test = require('node:test');
const assert = require('node:assert');
const Module = require('node:module');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const extensionDir = path.resolve(__dirname, '../../editors/vscode');
const adapter = require(path.join(extensionDir, 'adapter_factory.js'));

function makeVscode(settings = {}) {
    const shown = [];
    const registered = [];
    class DebugAdapterExecutable {
        constructor(command, args, options) {
            Object.assign(this, { kind: 'executable', command, args, options });
        }
    }
    class DebugAdapterServer {
        constructor(port, host) {
            Object.assign(this, { kind: 'server', port, host });
        }
    }
    class DebugAdapterNamedPipeServer {
        constructor(path) {
            Object.assign(this, { kind: 'pipe', path });
        }
    }
    const vscode = {
        shown,
        registered,
        DebugAdapterExecutable,
        DebugAdapterServer,
        DebugAdapterNamedPipeServer,
        workspace: {
            getConfiguration(section) {
                assert.strictEqual(section, 'corvel');
                return { get: (key) => settings[key] };
            },
        },
        executed: [],
        window: {
            showErrorMessage: (message, ...items) => {
                shown.push(message);
                return Promise.resolve(settings.chooseItem ? items[0] : undefined);
            },
        },
        commands: {
            executeCommand(...argv) {
                this.owner.executed.push(argv);
            },
        },
        debug: {
            registerDebugAdapterDescriptorFactory: (type, factory) =>
                registered.push({ what: 'factory', type, factory }),
            registerDebugConfigurationProvider: (type, provider) =>
                registered.push({ what: 'provider', type, provider }),
        },
    };
    vscode.commands.owner = vscode;
    return vscode;
}

const folder = { uri: { fsPath: '/home/dev/game' } };

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'corvel-vscode-test-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));

// A folder with an executable vantor_run in it, as a PATH to look it up in.
function pathWithVantorRun() {
    const bin = fs.mkdtempSync(path.join(scratch, 'path-'));
    fs.writeFileSync(path.join(bin, 'vantor_run'), '#!/bin/sh\n', { mode: 0o755 });
    return bin;
}
const noVantorRunPath = fs.mkdtempSync(path.join(scratch, 'empty-path-'));

test('a launch starts vantor_run --dap in the workspace folder', () => {
    const cases = [
        { name: 'default', settings: {}, config: {}, command: 'vantor_run' },
        { name: 'bare name from the setting', settings: { vantorRun: 'my_vantor_run' }, config: {},
          command: 'my_vantor_run' },
        { name: 'absolute setting', settings: { vantorRun: '/opt/corvel/vantor_run' }, config: {},
          command: '/opt/corvel/vantor_run' },
        { name: 'relative setting', settings: { vantorRun: 'build/vantor_run' }, config: {},
          command: '/home/dev/game/build/vantor_run' },
        { name: 'workspace variable', settings: { vantorRun: '${workspaceFolder}/build/vantor_run' },
          config: {}, command: '/home/dev/game/build/vantor_run' },
        { name: 'configuration overrides the setting', settings: { vantorRun: '/opt/a' },
          config: { vantorRun: 'out/vantor_run' }, command: '/home/dev/game/out/vantor_run' },
        { name: 'blank setting means the default', settings: { vantorRun: '  ' }, config: {},
          command: 'vantor_run' },
    ];
    for (const c of cases) {
        const vscode = makeVscode(c.settings);
        const factory = adapter.createDescriptorFactory(vscode);
        const descriptor = factory.createDebugAdapterDescriptor({
            workspaceFolder: folder,
            configuration: { type: 'corvel', request: 'launch', program: 'notes.hex', ...c.config },
        });
        assert.strictEqual(descriptor.kind, 'executable', c.name);
        assert.strictEqual(descriptor.command, c.command, c.name);
        assert.deepStrictEqual(descriptor.args, ['--dap'], c.name);
        assert.deepStrictEqual(descriptor.options, { cwd: '/home/dev/game' }, c.name);
    }
});

test('a launch without a workspace folder leaves paths as given', () => {
    const vscode = makeVscode({ vantorRun: 'build/vantor_run' });
    const descriptor = adapter.createDescriptorFactory(vscode).createDebugAdapterDescriptor({
        configuration: { type: 'corvel', request: 'launch' },
    });
    assert.strictEqual(descriptor.command, 'build/vantor_run');
    assert.strictEqual(descriptor.options, undefined);
});

test('an attach connects to the port on 127.0.0.1', () => {
    const vscode = makeVscode({ vantorRun: '/opt/corvel/vantor_run' });
    const descriptor = adapter.createDescriptorFactory(vscode).createDebugAdapterDescriptor({
        workspaceFolder: folder,
        configuration: { type: 'corvel', request: 'attach', port: 4711 },
    });
    assert.deepStrictEqual(
        { kind: descriptor.kind, port: descriptor.port, host: descriptor.host },
        { kind: 'server', port: 4711, host: '127.0.0.1' });
});

test('an attach without a usable port is refused with a message', () => {
    for (const port of [undefined, 0, -1, 65536, 4711.5, '4711', null]) {
        const vscode = makeVscode();
        const provider = adapter.createConfigurationProvider(vscode);
        const config = { type: 'corvel', request: 'attach', name: 'attach', port };
        assert.strictEqual(provider.resolveDebugConfiguration(folder, config), undefined, `port ${port}`);
        assert.strictEqual(vscode.shown.length, 1, `port ${port}`);
        assert.match(vscode.shown[0], /--dap-port/);
    }
    for (const port of [1, 4711, 65535]) {
        const vscode = makeVscode();
        const config = { type: 'corvel', request: 'attach', name: 'attach', port, secret: 'given' };
        assert.strictEqual(adapter.createConfigurationProvider(vscode).resolveDebugConfiguration(folder, config), config);
        assert.deepStrictEqual(vscode.shown, []);
    }
});

test('an attach by socket connects to the socket and needs no port', () => {
    const vscode = makeVscode();
    const config = { type: 'corvel', request: 'attach', name: 'attach', socket: '/run/user/1000/corvel/gui.sock' };
    assert.strictEqual(adapter.createConfigurationProvider(vscode).resolveDebugConfiguration(folder, config), config);
    assert.deepStrictEqual(vscode.shown, []);
    const descriptor = adapter.createDescriptorFactory(vscode).createDebugAdapterDescriptor({
        workspaceFolder: folder, configuration: config });
    assert.deepStrictEqual({ kind: descriptor.kind, path: descriptor.path },
        { kind: 'pipe', path: '/run/user/1000/corvel/gui.sock' });
});

test('an attach by port sends the secret from the file the program wrote, and without one is refused', () => {
    const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'corvel_vscode_'));
    try {
        const env = { XDG_RUNTIME_DIR: runtime };
        const config = { type: 'corvel', request: 'attach', name: 'attach', port: 4711 };
        let vscode = makeVscode();
        assert.strictEqual(adapter.createConfigurationProvider(vscode, undefined, env)
            .resolveDebugConfiguration(folder, Object.assign({}, config)), undefined);
        assert.strictEqual(vscode.shown.length, 1);
        assert.match(vscode.shown[0], /no secret for port 4711/);
        assert.strictEqual(adapter.secretFilePath(4711, env), path.join(runtime, 'corvel', 'dap-4711.json'));
        fs.mkdirSync(path.join(runtime, 'corvel'), { mode: 0o700 });
        fs.writeFileSync(adapter.secretFilePath(4711, env), '{"port": 4711, "secret": "abc123"}\n', { mode: 0o600 });
        vscode = makeVscode();
        const resolved = adapter.createConfigurationProvider(vscode, undefined, env)
            .resolveDebugConfiguration(folder, Object.assign({}, config));
        assert.strictEqual(resolved.secret, 'abc123');
        assert.strictEqual(resolved.port, 4711);
        assert.deepStrictEqual(vscode.shown, []);
    } finally {
        fs.rmSync(runtime, { recursive: true, force: true });
    }
});

test('no launch.json launches the boot program and stops on entry', () => {
    const vscode = makeVscode();
    const provider = adapter.createConfigurationProvider(vscode, pathWithVantorRun());
    const config = provider.resolveDebugConfiguration(folder, {});
    assert.deepStrictEqual(
        { type: config.type, request: config.request, stopOnEntry: config.stopOnEntry, program: config.program },
        { type: 'corvel', request: 'launch', stopOnEntry: true, program: undefined });
    const launch = { type: 'corvel', request: 'launch', name: 'x', program: 'a.hex' };
    assert.strictEqual(provider.resolveDebugConfiguration(folder, launch), launch);
    assert.deepStrictEqual(vscode.shown, []);
});

test('by default vantor_run is looked up on PATH, where the package installs it', () => {
    const manifest = require(path.join(extensionDir, 'package.json'));
    assert.strictEqual(manifest.contributes.configuration.properties['corvel.vantorRun'].default, 'vantor_run');
    const bin = pathWithVantorRun();
    assert.strictEqual(adapter.findExecutable('vantor_run', ['/nonexistent', bin].join(path.delimiter)),
        path.join(bin, 'vantor_run'));
    const vscode = makeVscode();
    const launch = { type: 'corvel', request: 'launch', name: 'x', program: 'a.hex' };
    assert.strictEqual(adapter.createConfigurationProvider(vscode, bin).resolveDebugConfiguration(folder, launch), launch);
    assert.deepStrictEqual(vscode.shown, []);
    const descriptor = adapter.createDescriptorFactory(vscode).createDebugAdapterDescriptor({
        workspaceFolder: folder, configuration: launch });
    assert.strictEqual(descriptor.command, 'vantor_run');
});

test('a launch whose vantor_run cannot be found is refused with a message naming the setting', async () => {
    const bin = pathWithVantorRun();
    fs.writeFileSync(path.join(bin, 'not_executable'), '', { mode: 0o644 });
    const cases = [
        { name: 'default, not on PATH', settings: {}, config: {}, searchPath: noVantorRunPath,
          names: ['"vantor_run" on PATH'] },
        { name: 'no PATH at all', settings: {}, config: {}, searchPath: undefined,
          names: ['"vantor_run" on PATH'] },
        { name: 'setting names a missing file', settings: { vantorRun: '/opt/corvel/vantor_run' }, config: {},
          searchPath: bin, names: ['"/opt/corvel/vantor_run"'] },
        { name: 'configuration names a file that is not executable', settings: {},
          config: { vantorRun: path.join(bin, 'not_executable') }, searchPath: bin,
          names: [path.join(bin, 'not_executable')] },
        { name: 'setting names a folder', settings: { vantorRun: bin }, config: {}, searchPath: bin,
          names: [bin] },
    ];
    for (const c of cases) {
        const vscode = makeVscode(c.settings);
        const provider = adapter.createConfigurationProvider(vscode, c.searchPath);
        const launch = { type: 'corvel', request: 'launch', name: 'x', program: 'a.hex', ...c.config };
        assert.strictEqual(provider.resolveDebugConfiguration(folder, launch), undefined, c.name);
        assert.strictEqual(vscode.shown.length, 1, c.name);
        assert.match(vscode.shown[0], /cannot find vantor_run/, c.name);
        assert.ok(vscode.shown[0].includes('"corvel.vantorRun"'), `${c.name}: ${vscode.shown[0]}`);
        for (const name of c.names)
            assert.ok(vscode.shown[0].includes(name), `${c.name}: ${vscode.shown[0]}`);
    }
    // The message's button opens the setting.
    const vscode = makeVscode({ chooseItem: true });
    adapter.createConfigurationProvider(vscode, noVantorRunPath).resolveDebugConfiguration(folder,
        { type: 'corvel', request: 'launch', name: 'x' });
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepStrictEqual(vscode.executed, [['workbench.action.openSettings', 'corvel.vantorRun']]);
    // An attach starts nothing, so it needs no vantor_run.
    const attach = { type: 'corvel', request: 'attach', name: 'a', port: 4711, secret: 'given' };
    assert.strictEqual(adapter.createConfigurationProvider(makeVscode(), noVantorRunPath)
        .resolveDebugConfiguration(folder, attach), attach);
});

// The language VS Code gives a file when only this extension is installed: the one whose
// extensions list names its ending, else plain text.
function languageOf(manifest, fileName) {
    const ending = path.extname(fileName).toLowerCase();
    const language = manifest.contributes.languages.find((l) => (l.extensions || []).includes(ending));
    return language ? language.id : 'plaintext';
}

test('breakpoints can be set in assembly sources without claiming .asm, .s or .inc', () => {
    const manifest = require(path.join(extensionDir, 'package.json'));
    const breakpointLanguages = manifest.contributes.breakpoints.map((b) => b.language);
    for (const file of ['crt0.s', 'print.inc', 'echo_im1.asm', 'game.z80', 'notes.c'])
        assert.ok(breakpointLanguages.includes(languageOf(manifest, file)), `no breakpoints in ${file}`);
    const claimed = manifest.contributes.languages.flatMap((l) => l.extensions || []);
    assert.deepStrictEqual(claimed, ['.z80']);
    assert.strictEqual(languageOf(manifest, 'crt0.s'), 'plaintext');
    assert.strictEqual(languageOf(manifest, 'game.Z80'), 'z80');
    // Other extensions' names for assembly keep breakpoints too.
    assert.ok(breakpointLanguages.includes('asm'));
});

test('the first configuration runs the open file\'s program, not this repository\'s', () => {
    const manifest = require(path.join(extensionDir, 'package.json'));
    const debuggerContribution = manifest.contributes.debuggers[0];
    const text = JSON.stringify([debuggerContribution.initialConfigurations, debuggerContribution.configurationSnippets]);
    assert.doesNotMatch(text, /build\/examples|examples\/c|workspaceFolder/);
    const launch = debuggerContribution.initialConfigurations.find((c) => c.request === 'launch');
    assert.strictEqual(launch.program, '${fileDirname}/${fileBasenameNoExtension}.hex');
    assert.deepStrictEqual(launch.sourceFolders, ['${fileDirname}']);
});

test('activation registers the factory and the provider for the type the manifest declares', () => {
    const vscode = makeVscode();
    const originalLoad = Module._load;
    Module._load = function (request, ...rest) {
        return request === 'vscode' ? vscode : originalLoad.call(this, request, ...rest);
    };
    try {
        const extension = require(path.join(extensionDir, 'extension.js'));
        const context = { subscriptions: [] };
        extension.activate(context);
    } finally {
        Module._load = originalLoad;
    }
    const manifest = require(path.join(extensionDir, 'package.json'));
    const declaredType = manifest.contributes.debuggers[0].type;
    assert.deepStrictEqual(vscode.registered.map((r) => [r.what, r.type]),
        [['factory', declaredType], ['provider', declaredType]]);
    assert.ok(manifest.activationEvents.includes(`onDebugResolve:${declaredType}`));
    const descriptor = vscode.registered[0].factory.createDebugAdapterDescriptor({
        configuration: { type: declaredType, request: 'attach', port: 5000 } });
    assert.strictEqual(descriptor.port, 5000);
});

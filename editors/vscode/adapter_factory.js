'use strict';
// How VS Code reaches corvel's debug adapter. A launch starts vantor_run, which speaks
// the Debug Adapter Protocol on its standard input and output (--dap); an attach connects
// to a vantor_gui or vantor_run started with --dap-socket PATH (a Unix socket only this
// user can reach) or with --dap-port PORT, which listens on 127.0.0.1 and serves only a
// client that sends the run's secret: it is read from the file the program wrote. The
// vscode module is passed in, so that node can run this without VS Code.
const fs = require('fs');
const path = require('path');

const DebugType = 'corvel';
const LoopbackHost = '127.0.0.1';
const DefaultVantorRun = 'vantor_run';
const VantorRunSetting = 'corvel.vantorRun';

function workspaceFolderPath(folder) {
    return folder && folder.uri ? folder.uri.fsPath : undefined;
}

// A bare name is looked up on PATH when the adapter starts; any other relative path is
// taken from the workspace folder, as VS Code does for launch.json paths.
function resolveVantorRun(configured, folderPath) {
    let command = configured && configured.trim() !== '' ? configured.trim() : DefaultVantorRun;
    if (folderPath !== undefined)
        command = command.split('${workspaceFolder}').join(folderPath);
    const isBareName = !command.includes('/') && !command.includes(path.sep);
    if (isBareName || path.isAbsolute(command) || folderPath === undefined)
        return command;
    return path.resolve(folderPath, command);
}

function isExecutableFile(file) {
    try {
        fs.accessSync(file, fs.constants.X_OK);
        return fs.statSync(file).isFile();
    } catch {
        return false;
    }
}

// The file a resolved vantor_run command starts: a bare name is looked up in the PATH
// given; undefined when there is no such executable file.
function findExecutable(command, searchPath) {
    if (command.includes('/') || command.includes(path.sep))
        return isExecutableFile(command) ? command : undefined;
    for (const folder of (searchPath || '').split(path.delimiter)) {
        if (folder === '')
            continue;
        const candidate = path.join(folder, command);
        if (isExecutableFile(candidate))
            return candidate;
    }
    return undefined;
}

function missingVantorRunMessage(command, configured) {
    const where = configured
        ? `"${command}"`
        : `"${command}" on PATH (install corvel's package, or put its bin folder on PATH)`;
    return `corvel: cannot find vantor_run: no executable file ${where}. ` +
        `Set "${VantorRunSetting}" (or "vantorRun" in the launch configuration) to the path of vantor_run.`;
}

function isValidPort(port) {
    return Number.isInteger(port) && port >= 1 && port <= 65535;
}

function isSocketPath(socket) {
    return typeof socket === 'string' && socket.trim() !== '';
}

// Where a program started with --dap-port PORT by this user writes the run's secret.
function secretFilePath(port, env = process.env) {
    const runtime = env.XDG_RUNTIME_DIR;
    const folder = runtime ? path.join(runtime, 'corvel') : `/tmp/corvel-${process.getuid()}`;
    return path.join(folder, `dap-${port}.json`);
}

// The secret of the run on the port; undefined, with why, when it cannot be read.
function readSecret(port, env = process.env) {
    const file = secretFilePath(port, env);
    try {
        const secret = JSON.parse(fs.readFileSync(file, 'utf8')).secret;
        if (typeof secret === 'string' && secret !== '')
            return { secret };
        return { why: `${file} holds no secret` };
    } catch (error) {
        return { why: `can't read ${file} (${error.code || error.message})` };
    }
}

function createDescriptorFactory(vscode) {
    return {
        createDebugAdapterDescriptor(session) {
            const config = session.configuration;
            if (config.request === 'attach' && isSocketPath(config.socket))
                return new vscode.DebugAdapterNamedPipeServer(config.socket);
            if (config.request === 'attach')
                return new vscode.DebugAdapterServer(config.port, LoopbackHost);
            const folderPath = workspaceFolderPath(session.workspaceFolder);
            const command = resolveVantorRun(configuredVantorRun(vscode, session.workspaceFolder, config),
                folderPath);
            const options = folderPath !== undefined ? { cwd: folderPath } : undefined;
            return new vscode.DebugAdapterExecutable(command, ['--dap'], options);
        },
    };
}

// The vantor_run named by the launch configuration, else by the setting; undefined for
// the default.
function configuredVantorRun(vscode, folder, config) {
    const setting = vscode.workspace.getConfiguration('corvel', folder).get('vantorRun');
    for (const value of [config.vantorRun, setting]) {
        if (typeof value === 'string' && value.trim() !== '')
            return value;
    }
    return undefined;
}

// Fills in a launch of the boot program when there is no launch.json, refuses an attach
// without a usable socket or port, adds the run's secret to an attach by port, and
// refuses a launch whose vantor_run cannot be found, before anything is started.
// searchPath is the PATH a started vantor_run is looked up in; env holds XDG_RUNTIME_DIR.
function createConfigurationProvider(vscode, searchPath = process.env.PATH, env = process.env) {
    return {
        resolveDebugConfiguration(folder, config) {
            if (!config.type && !config.request && !config.name) {
                config = {
                    type: DebugType,
                    request: 'launch',
                    name: 'corvel: boot program',
                    stopOnEntry: true,
                };
            }
            if (config.request === 'attach' && !isSocketPath(config.socket)) {
                if (!isValidPort(config.port)) {
                    vscode.window.showErrorMessage(
                        `corvel: attach needs "socket": the path given to --dap-socket, or "port": the number given to --dap-port (1 to 65535), not ${JSON.stringify(config.port)}.`);
                    return undefined; // cancels the session
                }
                if (typeof config.secret !== 'string' || config.secret === '') {
                    const found = readSecret(config.port, env);
                    if (found.secret === undefined) {
                        vscode.window.showErrorMessage(
                            `corvel: no secret for port ${config.port}: ${found.why}. Start vantor_gui --dap-port ${config.port} as this user, or set "secret" to the one it printed.`);
                        return undefined;
                    }
                    config = Object.assign({}, config, { secret: found.secret });
                }
            }
            if (config.request === 'launch') {
                const configured = configuredVantorRun(vscode, folder, config);
                const command = resolveVantorRun(configured, workspaceFolderPath(folder));
                if (findExecutable(command, searchPath) === undefined) {
                    Promise.resolve(vscode.window.showErrorMessage(
                        missingVantorRunMessage(command, configured !== undefined), 'Open Settings'))
                        .then((choice) => {
                            if (choice === 'Open Settings')
                                vscode.commands.executeCommand('workbench.action.openSettings', VantorRunSetting);
                        });
                    return undefined;
                }
            }
            return config;
        },
    };
}

module.exports = {
    DebugType,
    LoopbackHost,
    createDescriptorFactory,
    createConfigurationProvider,
    findExecutable,
    resolveVantorRun,
    secretFilePath,
};

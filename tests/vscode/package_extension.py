#!/usr/bin/env python3
"""Packages editors/vscode into a .vsix with vsce, which checks the manifest, then opens
the package and checks what VS Code will read from it: the debugger type with its launch
and attach attributes, the main file, and nothing from node_modules or the tests.

usage: package_extension.py NODE EXTENSION_DIR"""
import json
import os
import subprocess
import sys
import tempfile
import zipfile


def main():
    node, extension_dir = sys.argv[1], sys.argv[2]
    vsce = os.path.join(extension_dir, "node_modules", "@vscode", "vsce", "vsce")
    if not os.path.exists(vsce):
        sys.exit(f"{vsce} is missing: run scripts/setup.sh (npm ci in {extension_dir})")
    with open(os.path.join(extension_dir, "package.json")) as f:
        source_manifest = json.load(f)
    with tempfile.TemporaryDirectory() as scratch:
        vsix = os.path.join(scratch, "corvel.vsix")
        # No standard input: a question from vsce fails the test instead of waiting.
        result = subprocess.run(
            [node, vsce, "package", "--no-dependencies", "--skip-license",
             "--allow-missing-repository", "--out", vsix],
            cwd=extension_dir, stdin=subprocess.DEVNULL, capture_output=True, text=True,
            timeout=120)
        print(result.stdout + result.stderr)
        if result.returncode != 0:
            sys.exit(f"vsce package failed with exit code {result.returncode}")
        with zipfile.ZipFile(vsix) as package:
            names = set(package.namelist())
            manifest = json.loads(package.read("extension/package.json"))
            vsix_manifest = package.read("extension.vsixmanifest").decode()
            grammars = {g["path"]: json.loads(package.read("extension/" + os.path.normpath(g["path"])))
                        for g in manifest["contributes"].get("grammars", [])
                        if "extension/" + os.path.normpath(g["path"]) in names}

    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)

    main_file = "extension/" + os.path.normpath(manifest["main"])
    check(main_file in names, f"main file {main_file} not packaged")
    check("extension/adapter_factory.js" in names, "adapter_factory.js not packaged")
    check("extension/README.md" in names, "README.md not packaged")
    for grammar in manifest["contributes"].get("grammars", []):
        grammar_file = "extension/" + os.path.normpath(grammar["path"])
        check(grammar_file in names, f"grammar {grammar_file} not packaged")
        packaged = grammars.get(grammar["path"])
        check(packaged is not None and packaged.get("scopeName") == grammar["scopeName"],
              f"grammar {grammar_file} does not declare the scope {grammar['scopeName']}")
    for language in manifest["contributes"]["languages"]:
        if "configuration" in language:
            config_file = "extension/" + os.path.normpath(language["configuration"])
            check(config_file in names, f"language configuration {config_file} not packaged")
    stray = sorted(n for n in names if "node_modules" in n or n.endswith("package-lock.json"))
    check(not stray, f"packaged files that belong to the build: {stray[:5]}")
    check(manifest == source_manifest, "packaged package.json differs from the source")

    debuggers = manifest["contributes"]["debuggers"]
    check(len(debuggers) == 1, "one debugger contribution expected")
    debugger = debuggers[0]
    attributes = debugger["configurationAttributes"]
    launch = set(attributes["launch"]["properties"])
    wanted_launch = {"program", "loadAddress", "stopOnEntry", "symbols", "input"}
    check(wanted_launch <= launch, f"launch attributes missing: {wanted_launch - launch}")
    attach = set(attributes["attach"]["properties"])
    check({"socket", "port", "secret"} <= attach, f"attach attributes missing: {({'socket', 'port', 'secret'} - attach)}")
    requests = sorted(set(s["body"]["request"] for s in debugger["configurationSnippets"]))
    check(requests == ["attach", "launch"], f"snippets for launch and attach, got {requests}")
    for snippet in debugger["configurationSnippets"]:
        check(snippet["body"]["type"] == debugger["type"], "snippet of another type")
    setting = manifest["contributes"]["configuration"]["properties"].get("corvel.vantorRun")
    check(setting is not None and setting["type"] == "string", "corvel.vantorRun setting missing")
    check(f"onDebugResolve:{debugger['type']}" in manifest["activationEvents"],
          "no activation when a session of the debugger type starts")
    check("Debuggers" in vsix_manifest, "the package manifest does not list the Debuggers category")

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print(f"packaged {len(names)} files; debugger type {debugger['type']}")


if __name__ == "__main__":
    main()

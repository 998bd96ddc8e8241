/*
 * Holds, as one string, the script that gives an environment its module system and entry points. A
 * require call goes from resolveFile, which asks native.search for a path, to loadFile, which asks
 * native.load for the text, compiles it as a function and runs it. Two maps are shared state:
 * moduleCache, keyed by full path, and namedObjects, which start fills before it loads the first
 * module so that the module can already look them up while it runs. An error thrown by that module
 * is logged inside start and does not reach the native caller.
 */
#include "JsBootstrap.h"

namespace puerts
{
// Returns a string literal, so the pointer stays valid for the whole program and must not be
// freed. The text ends in a top-level return and uses process, nodeRequire and native as free
// names, so it compiles only as a function body with those three parameters.
const char* GetBootstrapSource()
{
    // The raw literal ends at the first parenthesis followed by its js delimiter and a quote, so
    // the script must not contain that sequence. Inside, require('fs') yields Node's module while
    // require('./fs') searches for a script file. If a requires b and b requires a, b gets
    // whatever a has exported so far. A module that throws is dropped from the cache, so the next
    // require runs it again.
    return R"js(
'use strict';
const Module = nodeRequire('module');
const path = nodeRequire('path');
const util = nodeRequire('util');
const vm = nodeRequire('vm');

const LOG = 0, INFO = 1, WARN = 2, ERROR = 3;
const builtinRequire = Module.createRequire(native.rootDir);
const moduleCache = new Map();
const namedObjects = new Map();

for (const [method, level] of [['log', LOG], ['info', INFO], ['warn', WARN], ['error', ERROR]]) {
  console[method] = (...args) => native.log(level, util.format(...args));
}

function describe(error) {
  if (util.types.isNativeError(error) || error instanceof Error) {
    const stack = typeof error.stack === 'string' ? error.stack : '';
    const head = `${error.name}: ${error.message}`;
    return stack.includes(error.message) ? stack : `${head}\n${stack}`;
  }
  return util.inspect(error);
}

process.on('uncaughtException', (error) => native.log(ERROR, `Uncaught exception: ${describe(error)}`));
process.on('unhandledRejection', (reason) => native.log(ERROR, `Unhandled promise rejection: ${describe(reason)}`));

function isPathLike(name) {
  return name === '.' || name === '..' || name.startsWith('./') || name.startsWith('../') || path.isAbsolute(name);
}

function resolveFile(fromDir, name) {
  const file = native.search(fromDir, name);
  if (file === undefined) {
    const error = new Error(`Cannot find module '${name}' (required from ${fromDir})`);
    error.code = 'MODULE_NOT_FOUND';
    throw error;
  }
  return file;
}

function makeRequire(dir) {
  return function require(name) {
    if (typeof name !== 'string' || name === '') {
      throw new TypeError('require expects a non-empty module name');
    }
    // Node's own modules win over script files of the same bare name.
    if (!isPathLike(name) && Module.isBuiltin(name)) {
      return builtinRequire(name);
    }
    return loadFile(resolveFile(dir, name));
  };
}

function loadFile(file) {
  const cached = moduleCache.get(file);
  if (cached !== undefined) {
    return cached.exports;
  }
  const source = native.load(file);
  if (source === undefined) {
    throw new Error(`Cannot read module '${file}'`);
  }
  const module = { id: file, filename: file, exports: {}, loaded: false };
  // Cached before it runs, so a require cycle sees the partial exports instead of recursing.
  moduleCache.set(file, module);
  try {
    if (file.endsWith('.json')) {
      module.exports = JSON.parse(source);
    } else {
      const body = vm.compileFunction(source, ['exports', 'require', 'module', '__filename', '__dirname'],
                                      { filename: file });
      const dir = path.dirname(file);
      body.call(module.exports, module.exports, makeRequire(dir), module, file, dir);
    }
  } catch (error) {
    moduleCache.delete(file);
    if (error instanceof SyntaxError && file.endsWith('.json')) {
      error.message = `${file}: ${error.message}`;
    }
    throw error;
  }
  module.loaded = true;
  return module.exports;
}

// A box an out or reference parameter of a native call writes its result into.
class Ref {
  constructor(value) { this.value = value; }
}

globalThis.puerts = Object.freeze({
  getNamedObject: (name) => namedObjects.get(name),
  $ref: (value) => new Ref(value),
  $unref: (ref) => ref.value,
  $set: (ref, value) => { ref.value = value; },
});

function start(nameOrPath, named) {
  for (const name of Object.keys(named)) {
    namedObjects.set(name, named[name]);
  }
  try {
    loadFile(resolveFile(native.rootDir, nameOrPath));
  } catch (error) {
    native.log(ERROR, `Failed to start module "${nameOrPath}": ${describe(error)}`);
  }
}

function openInspector(port) {
  const inspector = nodeRequire('inspector');
  inspector.open(port, '127.0.0.1', false);
  const url = inspector.url();
  if (url === undefined) {
    throw new Error(`the inspector could not listen on 127.0.0.1:${port}`);
  }
  return url;
}

function waitForDebugger() {
  nodeRequire('inspector').waitForDebugger();
}

function closeInspector() {
  nodeRequire('inspector').close();
}

return { start, openInspector, waitForDebugger, closeInspector };
)js";
}
} // namespace puerts

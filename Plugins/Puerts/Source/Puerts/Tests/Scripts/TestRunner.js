'use strict';
// Runs one exported test of a module, or lists the module's tests, for the native fixture that
// turns each into a GoogleTest case. A test may return a function: it runs on a later frame,
// after a script and a native garbage collection, and may itself return another one. A returned
// promise is waited for.
const util = require('util');
const host = puerts.getNamedObject('Host');
const tests = require(host.ModulePath);

function describe(error) {
  return error instanceof Error ? (error.stack || String(error)) : `thrown: ${util.inspect(error)}`;
}

function finish(error) {
  host.Finish(error === undefined ? '' : describe(error));
}

function settle(result) {
  if (typeof result === 'function') {
    setImmediate(() => step(result));
  } else if (result && typeof result.then === 'function') {
    result.then(settle, (error) => finish(error === undefined ? new Error('rejected without a reason') : error));
  } else {
    finish();
  }
}

function step(test) {
  let result;
  try {
    result = test();
  } catch (error) {
    finish(error === undefined ? new Error('threw undefined') : error);
    return;
  }
  settle(result);
}

if (host.TestName === '') {
  host.SetTestNames(Object.keys(tests).filter((name) => typeof tests[name] === 'function'));
  finish();
} else if (typeof tests[host.TestName] !== 'function') {
  finish(new Error(`the module has no test named ${host.TestName}`));
} else {
  step(tests[host.TestName]);
}

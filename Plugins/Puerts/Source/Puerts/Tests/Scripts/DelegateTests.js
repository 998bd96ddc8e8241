'use strict';
// Dynamic delegates bound to script functions and fired from native code.
const assert = require('assert');

const host = puerts.getNamedObject('Host');
const make = () => new UE.BridgeTestNode();

exports.singleCastBindsByAssignment = () => {
  const node = make();
  const seen = [];
  const handler = (value) => seen.push(value);
  assert.strictEqual(node.OnValue, null);
  node.OnValue = handler;
  assert.strictEqual(node.OnValue, handler);
  node.FireValue(7);
  assert.deepStrictEqual(seen, [7]);
  // A second function replaces the first.
  node.OnValue = (value) => seen.push(-value);
  node.FireValue(8);
  assert.deepStrictEqual(seen, [7, -8]);
  node.OnValue = null;
  assert.strictEqual(node.OnValue, null);
  node.FireValue(9);
  assert.deepStrictEqual(seen, [7, -8]);
  assert.throws(() => { node.OnValue = 5; }, /^TypeError: BridgeTestNode.OnValue: expects a function or null, got number$/);
};

exports.multicastAddRemoveClear = () => {
  const node = make();
  const seen = [];
  const first = (name, count) => seen.push(`first:${name}:${count}`);
  const second = (name, count) => seen.push(`second:${name}:${count}`);
  node.OnEvent.Add(first);
  node.OnEvent.Add(second);
  node.OnEvent.Add(first); // already there: added once
  assert.strictEqual(node.CountEventHandlers(), 2);
  node.FireEvent('x', 1);
  assert.deepStrictEqual(seen.splice(0), ['first:x:1', 'second:x:1']);
  node.OnEvent.Remove(first);
  node.FireEvent('y', 2);
  assert.deepStrictEqual(seen.splice(0), ['second:y:2']);
  node.OnEvent.Remove(first); // not there: nothing happens
  node.OnEvent.Clear();
  assert.strictEqual(node.CountEventHandlers(), 0);
  node.FireEvent('z', 3);
  assert.deepStrictEqual(seen, []);
};

exports.multicastBroadcastFromScript = () => {
  const node = make();
  const seen = [];
  node.OnEvent.Add((name, count) => seen.push([name, count]));
  node.OnEvent.Broadcast('s', 4);
  assert.deepStrictEqual(seen, [['s', 4]]);
  assert.throws(() => node.OnEvent.Broadcast(1, 2), /^TypeError: OnEvent.Broadcast: parameter 'Name' expects a string, got number$/);
  assert.throws(() => node.OnEvent.Broadcast('a', 1, 2), /OnEvent.Broadcast takes 2 arguments, got 3/);
  assert.throws(() => node.OnEvent.Add(3), /^TypeError: OnEvent.Add: parameter 'Handler' expects a function, got number$/);
};

exports.sameFunctionOnTwoDelegates = () => {
  const a = make();
  const b = make();
  const seen = [];
  const handler = (name) => seen.push(name);
  a.OnEvent.Add(handler);
  b.OnEvent.Add(handler);
  a.OnEvent.Remove(handler);
  a.FireEvent('a', 0);
  b.FireEvent('b', 0);
  assert.deepStrictEqual(seen, ['b']);
};

exports.multicastWithoutTheAssignableFlagStillTakesHandlers = () => {
  const node = make();
  let calls = 0;
  node.OnFixed.Add(() => { calls += 1; });
  node.OnFixed.Broadcast();
  node.OnFixed.Clear();
  node.OnFixed.Broadcast();
  assert.strictEqual(calls, 1);
};

exports.throwingHandlerIsReportedAndOthersStillRun = () => {
  const node = make();
  const seen = [];
  node.OnEvent.Add(() => { throw new Error('multicast handler boom'); });
  node.OnEvent.Add((name) => seen.push(name));
  node.FireEvent('after', 1);
  assert.deepStrictEqual(seen, ['after']);
  assert.ok(host.LogContains('multicast handler boom'));
  node.OnValue = () => { throw new Error('single handler boom'); };
  node.FireValue(1);
  assert.ok(host.LogContains('single handler boom'));
  // The caller's own call went on normally.
  assert.strictEqual(node.Add(1, 1), 2);
};

exports.handlersMayUnbindThemselves = () => {
  const node = make();
  const seen = [];
  node.OnValue = (value) => {
    seen.push(value);
    node.OnValue = null;
  };
  node.FireValue(1);
  node.FireValue(2);
  const once = (name) => {
    seen.push(name);
    node.OnEvent.Remove(once);
  };
  node.OnEvent.Add(once);
  node.FireEvent('a', 0);
  node.FireEvent('b', 0);
  // A later change outside any handler drops what the handlers unbound.
  node.OnValue = (value) => seen.push(value);
  node.FireValue(3);
  node.OnEvent.Add(once);
  node.FireEvent('c', 0);
  assert.deepStrictEqual(seen, [1, 'a', 3, 'c']);
  assert.strictEqual(node.CountEventHandlers(), 0);
};

exports.handlerDelegatesOfADestroyedOwnerThrow = () => {
  const node = host.MakeNode();
  const onEvent = node.OnEvent;
  node.MarkDead();
  assert.throws(() => onEvent.Add(() => {}), /^Error: invalid object: the native owner of OnEvent was destroyed$/);
  assert.throws(() => node.OnEvent, /invalid object/);
};

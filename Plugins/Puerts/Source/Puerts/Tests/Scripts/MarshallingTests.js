'use strict';
// Values crossing the bridge: scalars, enums, structs, containers, byte arrays, objects, classes.
const assert = require('assert');

const host = puerts.getNamedObject('Host');
const make = () => new UE.BridgeTestNode();

exports.scalarPropertiesRoundTrip = () => {
  const node = make();
  const cases = [
    ['bFlag', true], ['Tiny', -128], ['Count', -123456], ['Wide', 2 ** 40], ['Byte', 255],
    ['Unsigned', 4000000000], ['Ratio', 0.5], ['Precise', 1.25e-7], ['Title', 'grüße 你好'], ['Title', ''],
  ];
  for (const [name, value] of cases) {
    node[name] = value;
    assert.strictEqual(node[name], value, name);
  }
  // Integers take fractions truncated toward zero; a float keeps its single precision.
  const converted = [['Count', 2.7, 2], ['Count', -2.7, -2], ['Ratio', 0.1, Math.fround(0.1)]];
  for (const [name, value, expected] of converted) {
    node[name] = value;
    assert.strictEqual(node[name], expected, `${name} = ${value}`);
  }
};

exports.int64BeyondTheSafeRangeIsBigInt = () => {
  const node = make();
  node.Wide = 2n ** 62n;
  assert.strictEqual(node.Wide, 2n ** 62n);
  node.Wide = -5n;
  assert.strictEqual(node.Wide, -5);
  assert.strictEqual(node.Echo64(2n ** 63n - 1n), 2n ** 63n - 1n);
  assert.strictEqual(node.Echo64(-(2 ** 53) + 1), -(2 ** 53) + 1);
  assert.throws(() => { node.Wide = 2n ** 64n; }, { name: 'TypeError', message: /BridgeTestNode.Wide: number out of range/ });
};

exports.badScalarsThrowAndLeaveTheValue = () => {
  const node = make();
  const cases = [
    ['Tiny', 200, /out of range/], ['Byte', -1, /out of range/], ['Byte', 256, /out of range/],
    ['Unsigned', -1, /out of range/], ['Count', 2 ** 40, /out of range/], ['Count', NaN, /finite integer/],
    ['Count', '3', /expects an integer, got string/], ['bFlag', 1, /expects a boolean, got number/],
    ['Ratio', 'x', /expects a number, got string/], ['Title', 5, /expects a string, got number/],
    ['Title', null, /expects a string, got null/],
  ];
  for (const [name, value, message] of cases) {
    const before = node[name];
    assert.throws(() => { node[name] = value; }, (error) => error instanceof TypeError && message.test(error.message),
      `${name} = ${String(value)}`);
    assert.strictEqual(node[name], before, name);
  }
};

exports.enumsAreNumbersWithNamedConstants = () => {
  const node = make();
  assert.deepStrictEqual({ ...UE.EBridgeMode }, { Off: 0, Low: 1, High: 7 });
  assert.ok(Object.isFrozen(UE.EBridgeMode));
  node.Mode = UE.EBridgeMode.High;
  assert.strictEqual(node.Mode, 7);
  node.Mode = 'Low';
  assert.strictEqual(node.Mode, UE.EBridgeMode.Low);
  assert.strictEqual(node.NextMode(UE.EBridgeMode.Off), UE.EBridgeMode.Low);
  assert.throws(() => { node.Mode = 'Nope'; }, /no enumerator named "Nope"/);
  assert.throws(() => { node.Mode = 1.5; }, TypeError);
  assert.throws(() => { node.Mode = {}; }, /expects a value of EBridgeMode, got object/);
  assert.strictEqual(node.Mode, 1);
};

exports.structsArePlainObjectsOfTheirFields = () => {
  const node = make();
  node.Point = { X: 1, Y: 2, Label: 'a' };
  assert.deepStrictEqual(node.Point, { X: 1, Y: 2, Label: 'a' });
  // Fields left out keep their values.
  node.Point = { Y: 9 };
  assert.deepStrictEqual(node.Point, { X: 1, Y: 9, Label: 'a' });
  // A read is a copy: changing it does not reach the object.
  const copy = node.Point;
  copy.X = 100;
  assert.strictEqual(node.Point.X, 1);
  node.Rect = { Min: { X: 1, Y: 2 }, Max: { X: 3, Y: 4, Label: 'm' }, Mode: UE.EBridgeMode.Low };
  assert.deepStrictEqual(node.Rect, { Min: { X: 1, Y: 2, Label: '' }, Max: { X: 3, Y: 4, Label: 'm' }, Mode: 1 });
  assert.deepStrictEqual(node.MakePoint(3, 4, 'p'), { X: 3, Y: 4, Label: 'p' });
  const bad = [
    [{ Z: 1 }, /it has no field 'Z'/], [{ X: 'a' }, /field 'X' expects an integer, got string/],
    [5, /expects a BridgePoint \(an object of its fields\), got number/], [[1, 2], /got array/],
    [{ Min: 1 }, /has no field 'Min'/],
  ];
  for (const [value, message] of bad) {
    assert.throws(() => { node.Point = value; }, (error) => error instanceof TypeError && message.test(error.message));
  }
  assert.deepStrictEqual(node.Point, { X: 1, Y: 9, Label: 'a' });
};

exports.arraysSetsAndMaps = () => {
  const node = make();
  node.Numbers = [1, 2, 3];
  assert.deepStrictEqual(node.Numbers, [1, 2, 3]);
  node.Numbers = [];
  assert.deepStrictEqual(node.Numbers, []);
  assert.deepStrictEqual(node.Doubled([1, -2]), [2, -4]);
  node.Points = [{ X: 1 }, { Y: 2, Label: 'q' }];
  assert.deepStrictEqual(node.Points, [{ X: 1, Y: 0, Label: '' }, { X: 0, Y: 2, Label: 'q' }]);
  node.Tags = new Set(['b', 'a']);
  assert.ok(node.Tags instanceof Set);
  assert.deepStrictEqual([...node.Tags].sort(), ['a', 'b']);
  node.Tags = ['c', 'c'];
  assert.deepStrictEqual([...node.Tags], ['c']);
  node.Scores = new Map([['a', 1], ['b', 2]]);
  assert.ok(node.Scores instanceof Map);
  assert.strictEqual(node.Scores.get('b'), 2);
  node.Scores = { x: 5, y: 6 };
  assert.deepStrictEqual([...node.Scores], [['x', 5], ['y', 6]]);
  assert.strictEqual(node.SumScores({ p: 1, q: 2 }), 3);
  assert.strictEqual(node.SumScores(new Map([['p', 4]])), 4);
  node.Names = { 3: 'three', '-1': 'minus' };
  assert.strictEqual(node.Names.get(3), 'three');
  assert.strictEqual(node.Names.get(-1), 'minus');
  node.Names = new Map([[4, 'four']]);
  assert.deepStrictEqual([...node.Names], [[4, 'four']]);
  const bad = [
    ['Numbers', [1, 'x'], /element 1 expects an integer, got string/], ['Numbers', 'nope', /expects an array/],
    ['Names', { abc: 'x' }, /key 'abc' expects a number/], ['Scores', { a: 'x' }, /value of key a expects an integer/],
    ['Scores', [1], /expects a Map or an object of keys, got array/], ['Tags', 'a', /expects a Set or an array/],
  ];
  for (const [name, value, message] of bad) {
    assert.throws(() => { node[name] = value; }, (error) => error instanceof TypeError && message.test(error.message),
      name);
  }
  assert.deepStrictEqual(node.Numbers, []);
};

exports.byteArraysAreUint8Arrays = () => {
  const node = make();
  node.Bytes = new Uint8Array([1, 2, 255]);
  const bytes = node.Bytes;
  assert.ok(bytes instanceof Uint8Array);
  assert.deepStrictEqual([...bytes], [1, 2, 255]);
  assert.deepStrictEqual([...node.Reversed(new Uint8Array([1, 2, 3]))], [3, 2, 1]);
  // A view on part of a buffer gives only its own bytes.
  node.Bytes = new Uint8Array([9, 8, 7, 6]).subarray(1, 3);
  assert.deepStrictEqual([...node.Bytes], [8, 7]);
  node.Bytes = [4, 5];
  assert.deepStrictEqual([...node.Bytes], [4, 5]);
  node.Bytes = new Uint8Array(0);
  assert.strictEqual(node.Bytes.length, 0);
  assert.throws(() => { node.Bytes = [256]; }, /Bytes: element 0: number out of range/);
};

exports.objectsAndClasses = () => {
  const a = make();
  const b = make();
  a.Next = b;
  assert.strictEqual(a.Next, b);
  a.Next = null;
  assert.strictEqual(a.Next, null);
  a.Weak = b;
  assert.strictEqual(a.Weak, b);
  a.Children = [b, a];
  assert.strictEqual(a.Children[1], a);
  a.NodeClass = UE.BridgeTestLeaf;
  assert.strictEqual(a.NodeClass, UE.BridgeTestLeaf);
  assert.strictEqual(a.ClassOf(b), UE.BridgeTestNode);
  assert.strictEqual(a.ClassOf(null), null);
  assert.throws(() => { a.NodeClass = UE.BridgeTestHost; }, TypeError);
  assert.throws(() => { a.NodeClass = {}; }, /expects a class \(a UE constructor\), got object/);
  assert.throws(() => { a.Next = host; }, /expects a BridgeTestNode, got a BridgeTestHost/);
  assert.throws(() => { a.Next = {}; }, /expects a BridgeTestNode object, got object/);
  assert.strictEqual(a.NodeClass, UE.BridgeTestLeaf);
};

exports.privateAndReadOnlyProperties = () => {
  const node = make();
  assert.strictEqual(node.Secret, 42);
  node.Secret = 1;
  assert.strictEqual(node.Secret, 1);
  assert.strictEqual(node.Fixed, 5);
  assert.throws(() => { node.Fixed = 6; }, { name: 'TypeError', message: 'BridgeTestNode.Fixed is read-only' });
  assert.strictEqual(node.Fixed, 5);
};

'use strict';
// FArrayBuffer and FArrayBufferValue: script buffers read in place, native bytes as ArrayBuffers.
const assert = require('assert');

const Node = UE.BridgeBufferNode;

exports.viewsSeeEveryKindOfBuffer = () => {
  const buffer = new ArrayBuffer(8);
  new Uint8Array(buffer).set([1, 2, 3, 4, 5, 6, 7, 8]);
  const cases = [
    ['ArrayBuffer', buffer, 8, 36],
    ['Uint8Array', new Uint8Array(buffer), 8, 36],
    ['subarray', new Uint8Array(buffer, 2, 3), 3, 3 + 4 + 5],
    ['Float64Array', new Float64Array([1]), 8, 0x3f + 0xf0],
    ['DataView', new DataView(buffer, 4), 4, 5 + 6 + 7 + 8],
    ['SharedArrayBuffer', (() => { const s = new SharedArrayBuffer(2); new Uint8Array(s).set([9, 10]); return s; })(), 2, 19],
  ];
  for (const [name, value, length, sum] of cases) {
    assert.strictEqual(Node.LengthOf(value), length, name);
    assert.strictEqual(Node.SumOf(value), sum, name);
  }
};

exports.emptyAndMissingBuffersGiveANullView = () => {
  for (const value of [null, undefined, new ArrayBuffer(0), new Uint8Array(0)]) {
    assert.strictEqual(Node.LengthOf(value), -1, String(value));
  }
  // Left out entirely, it is a missing argument like any parameter without a default.
  assert.throws(() => Node.LengthOf(), { name: 'TypeError', message: "LengthOf: missing argument 'Buffer'" });
};

exports.viewsPointIntoScriptMemoryWithoutACopy = () => {
  const bytes = new Uint8Array(64);
  const node = new Node();
  node.Remember(bytes);
  assert.strictEqual(node.IsRemembered(bytes), true);
  assert.strictEqual(node.IsRemembered(bytes.buffer), true);
  assert.strictEqual(node.IsRemembered(new Uint8Array(64)), false);
  // A view at an offset points that many bytes further into the same memory.
  const base = BigInt(Node.AddressOf(bytes));
  assert.strictEqual(BigInt(Node.AddressOf(bytes.subarray(5))) - base, 5n);
  // A script write between calls is what the next call reads.
  bytes[0] = 200;
  assert.strictEqual(Node.SumOf(bytes), 200);
};

exports.otherValuesAreRefused = () => {
  const cases = [[[1, 2], /got array/], [{}, /got object/], ['ab', /got string/], [3, /got number/]];
  for (const [value, message] of cases) {
    assert.throws(() => Node.LengthOf(value), (error) => error instanceof TypeError &&
      /^LengthOf: parameter 'Buffer' expects an ArrayBuffer or a typed array, got /.test(error.message) &&
      message.test(error.message), String(value));
  }
};

exports.valuesArriveAsArrayBuffers = () => {
  const result = Node.Counting(300);
  assert.ok(result instanceof ArrayBuffer);
  assert.strictEqual(result.byteLength, 300);
  const bytes = new Uint8Array(result);
  assert.strictEqual(bytes[0], 0);
  assert.strictEqual(bytes[299], 299 % 256);
  const empty = Node.Counting(0);
  assert.ok(empty instanceof ArrayBuffer);
  assert.strictEqual(empty.byteLength, 0);
  // Each call gives its own buffer.
  const again = Node.Counting(300);
  new Uint8Array(again)[0] = 77;
  assert.strictEqual(bytes[0], 0);
};

exports.valuesAreTakenFromScriptBuffers = () => {
  assert.strictEqual(Node.ValueLength(new Uint16Array(5)), 10);
  assert.strictEqual(Node.ValueLength(new ArrayBuffer(3)), 3);
  assert.strictEqual(Node.ValueLength(null), 0);
  // A stored value reads as a copy: script writes do not reach the native bytes.
  const node = new Node();
  node.Stored = new Uint8Array([4, 5, 6]);
  const first = node.Stored;
  assert.ok(first instanceof ArrayBuffer);
  new Uint8Array(first)[0] = 99;
  assert.deepStrictEqual([...new Uint8Array(node.Stored)], [4, 5, 6]);
};

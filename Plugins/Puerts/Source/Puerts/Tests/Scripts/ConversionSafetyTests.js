'use strict';
// Values the bridge cannot take or give: texts too long for script, arguments whose reading throws.
const assert = require('assert');

const make = () => new UE.BridgeTestNode();

exports.aNativeTextLongerThanScriptAllowsThrowsARangeError = () => {
  const bytes = 540 * 2 ** 20;
  assert.throws(() => UE.BridgeTestNode.Letters(bytes),
    (error) => error instanceof RangeError && error.message.includes(`${bytes} bytes`), 'a 540 MB text');
  // The environment goes on: the same call with a short text answers.
  assert.strictEqual(UE.BridgeTestNode.Letters(3), 'xxx');
};

exports.aThrowingArgumentComesBackAsItsException = () => {
  const node = make();
  const marker = { thrown: true };
  const trap = (value) => new Proxy({}, { ownKeys() { throw value; } });
  const cases = [
    ['struct field getter', () => node.Split({ get X() { throw 0; }, Y: 0 }), 0],
    ['struct proxy ownKeys', () => node.Split(trap(marker)), marker],
    ['nested struct field', () => node.Describe({ Min: { get Y() { throw 'min'; } }, Max: { X: 1 } }), 'min'],
    ['array element getter', () => node.Doubled(Object.defineProperty([1, 2], 1, { get() { throw 7; } })), 7],
    ['map value getter', () => node.SumScores({ get p() { throw 'p'; } }), 'p'],
    ['map proxy ownKeys', () => node.SumScores(trap('keys')), 'keys'],
    ['property set', () => { node.Point = { get X() { throw 'set'; } }; }, 'set'],
  ];
  for (const [name, call, expected] of cases) {
    let caught = 'nothing thrown';
    try {
      call();
    } catch (error) {
      caught = error;
    }
    assert.strictEqual(caught, expected, name);
  }
  // A kept exception never stands in for a later, unrelated argument error.
  assert.throws(() => node.Split(7), { name: 'TypeError', message: /^Split: parameter 'Point' expects a BridgePoint/ });
  assert.strictEqual(node.Split({ X: 3, Y: 4 }), true);
};

'use strict';
// Calling reflected functions: defaults, out and reference parameters, statics, construction,
// the UE namespace and argument errors.
const assert = require('assert');

const make = () => new UE.BridgeTestNode();

function assertTypeError(call, message) {
  assert.throws(call, (error) => {
    assert.ok(error instanceof TypeError, `not a TypeError: ${error}`);
    assert.match(error.message, message);
    return true;
  });
}

exports.defaultsFillOmittedTrailingArguments = () => {
  const node = make();
  const cases = [
    [() => node.Add(1), 11], [() => node.Add(1, 2), 3], [() => node.Add(1, undefined), 11],
    [() => node.Greet('x'), 'hello x'], [() => node.Greet('x', 2), 'hello x hello x'],
    [() => node.Greet('x', undefined, true), 'HELLO X'], [() => node.NextMode(), UE.EBridgeMode.High],
    [() => UE.BridgeTestNode.Join('a'), 'a+end'],
  ];
  for (const [call, expected] of cases) {
    assert.strictEqual(call(), expected, call.toString());
  }
  assert.deepStrictEqual(node.MakePoint(1, 2), { X: 1, Y: 2, Label: 'origin' });
  assert.deepStrictEqual(node.MakeRect({ X: 5 }),
    { Min: { X: 5, Y: 0, Label: '' }, Max: { X: 1, Y: 1, Label: '' }, Mode: UE.EBridgeMode.High });
};

exports.argumentCountErrors = () => {
  const node = make();
  assertTypeError(() => node.Add(), /^Add: missing argument 'A'$/);
  assertTypeError(() => node.Add(1, 2, 3), /^Add takes 2 arguments, got 3$/);
  assertTypeError(() => node.MakePoint(1), /missing argument 'Y'/);
};

exports.outParametersAreWrittenIntoRefs = () => {
  const node = make();
  const x = puerts.$ref();
  const y = puerts.$ref();
  assert.strictEqual(node.Split({ X: 3, Y: 4 }, x, y), true);
  assert.strictEqual(puerts.$unref(x), 3);
  assert.strictEqual(y.value, 4);
  // Out parameters may be left out, or passed as plain values that are not written.
  assert.strictEqual(node.Split({ X: 1, Y: 1 }), false);
  assert.strictEqual(node.Split({ X: 1, Y: 2 }, 0), true);
  const text = puerts.$ref('old');
  const centre = puerts.$ref();
  node.Describe({ Min: { X: 0, Y: 0, Label: 'a' }, Max: { X: 4, Y: 2, Label: 'b' } }, text, centre);
  assert.strictEqual(text.value, 'a..b');
  assert.deepStrictEqual(centre.value, { X: 2, Y: 1, Label: 'centre' });
};

exports.referenceParametersReadAndWriteTheirRef = () => {
  const node = make();
  const value = puerts.$ref(21);
  node.Scale(value);
  assert.strictEqual(value.value, 42);
  node.Scale(value, 3);
  assert.strictEqual(value.value, 126);
  puerts.$set(value, 'nine');
  assertTypeError(() => node.Scale(value), /^Scale: parameter 'Value' expects an integer, got string$/);
  assert.strictEqual(value.value, 'nine');
};

exports.staticFunctionsSitOnTheClass = () => {
  assert.strictEqual(UE.BridgeTestNode.Twice(4), 8);
  // The nearest declaration wins; the others are inherited.
  assert.strictEqual(UE.BridgeTestLeaf.Twice(4), 80);
  assert.strictEqual(UE.BridgeTestLeaf.Join('a', 'b'), 'a+b');
  assert.strictEqual(make().Twice, undefined);
  assertTypeError(() => UE.BridgeTestNode.Twice('x'), /^Twice: parameter 'Value' expects an integer, got string$/);
};

exports.subclassesInheritMembers = () => {
  const leaf = new UE.BridgeTestLeaf();
  assert.ok(leaf instanceof UE.BridgeTestNode);
  assert.ok(leaf instanceof UE.BridgeTestLeaf);
  assert.strictEqual(leaf.Add(1, 1), 2);
  assert.strictEqual(leaf.LeafDepth(), 2);
  leaf.Count = 4;
  assert.strictEqual(leaf.Count, 4);
  assert.strictEqual(make().LeafDepth, undefined);
  assert.ok(!(make() instanceof UE.BridgeTestLeaf));
};

exports.wrongArgumentTypesThrowTypeErrors = () => {
  const node = make();
  const cases = [
    [() => node.Add('1', 2), /^Add: parameter 'A' expects an integer, got string$/],
    [() => node.Add(1, {}), /^Add: parameter 'B' expects an integer, got object$/],
    [() => node.Greet(5), /^Greet: parameter 'Name' expects a string, got number$/],
    [() => node.Greet('a', 1, 'yes'), /^Greet: parameter 'bShout' expects a boolean, got string$/],
    [() => node.Split(7), /^Split: parameter 'Point' expects a BridgePoint/],
    [() => node.Doubled({}), /^Doubled: parameter 'Values' expects an array, got object$/],
    [() => node.Pick(5), /^Pick: parameter 'Object' expects a Object object, got number$/],
    [() => node.Add(1.5e300), /^Add: parameter 'A': number out of range$/],
    [() => node.EchoByte(-1), /^EchoByte: parameter 'Value': number out of range$/],
    [() => node.NextMode('Huge'), /^NextMode: parameter 'Mode': no enumerator named "Huge"$/],
    [() => node.SumScores(new Map([[1, 2]])), /^SumScores: parameter 'Map' key expects a string, got number$/],
  ];
  for (const [call, message] of cases) {
    assertTypeError(call, message);
  }
  // Nothing is left broken by the failed calls.
  assert.strictEqual(node.Add(1, 2), 3);
};

exports.receiverMustBeAWrapper = () => {
  const add = make().Add;
  assert.throws(() => add.call({}, 1, 2), TypeError);
  assert.throws(() => add(1, 2), TypeError);
  const getter = Object.getOwnPropertyDescriptor(UE.BridgeTestNode.prototype, 'Count').get;
  assert.throws(() => getter.call(5), TypeError);
  assert.throws(() => UE.BridgeTestLeaf.prototype.LeafDepth.call(make()), TypeError);
  assert.throws(() => UE.BridgeTestNode.prototype.Count, TypeError);
  // Methods, accessors and statics are not constructors.
  const node = make();
  const notConstructors = [node.Add, getter, UE.BridgeTestNode.Twice, node.OnEvent.Add, UE.FindClass];
  for (const fn of notConstructors) {
    assert.throws(() => new fn(), /is not a constructor/);
  }
};

exports.nativeExceptionsBecomeScriptErrors = () => {
  assert.throws(() => make().ThrowNative(), { name: 'Error', message: 'ThrowNative failed: native failure' });
};

exports.namespaceFindsClassesAndEnums = () => {
  assert.strictEqual(UE.FindClass('/Script/PuertsTests.BridgeTestNode'), UE.BridgeTestNode);
  assert.strictEqual(UE.FindClass('/Script/PuertsTests.NoSuchClass'), null);
  assert.throws(() => UE.FindClass(3), /^TypeError: FindClass: parameter 'Path' expects a string, got number$/);
  assert.strictEqual(UE.NoSuchType, undefined);
  assert.strictEqual(UE.BridgeTestNode, UE.BridgeTestNode);
  assert.strictEqual(UE.BridgeTestNode.name, 'BridgeTestNode');
  assert.strictEqual(typeof UE.Object, 'function');
};

exports.constructingClasses = () => {
  assertTypeError(() => UE.BridgeTestNode(), /cannot be invoked without 'new'/);
  assertTypeError(() => new UE.BridgeTestAbstract(), /^BridgeTestAbstract is abstract and cannot be made with new$/);
  const node = new UE.BridgeTestNode();
  assert.strictEqual(node.Count, 0);
  node.Count = 3;
  assert.strictEqual(node.GetSelf().Count, 3);
  assert.notStrictEqual(new UE.BridgeTestNode(), node);
};

'use strict';
// Wrapper identity, invalid wrappers, and which side keeps objects alive.
const assert = require('assert');

const host = puerts.getNamedObject('Host');

exports.sameObjectGivesSameWrapper = () => {
  const node = new UE.BridgeTestNode();
  assert.strictEqual(node.GetSelf(), node);
  assert.strictEqual(node.Pick(node), node);
  const made = host.MakeNode();
  node.Next = made;
  assert.strictEqual(node.Next, made);
  assert.strictEqual(node.Next, node.Next);
  assert.strictEqual(puerts.getNamedObject('Host'), host);
  node.Children = [made, made];
  assert.strictEqual(node.Children[0], node.Children[1]);
};

exports.destroyedObjectThrowsOnUse = () => {
  const node = host.MakeNode();
  node.Count = 1;
  node.MarkDead();
  const uses = [() => node.Count, () => { node.Count = 2; }, () => node.Add(1, 2), () => node.OnEvent];
  for (const use of uses) {
    assert.throws(use, { name: 'Error', message: 'invalid object: the native BridgeTestNode behind this wrapper was destroyed' });
  }
  assert.throws(() => new UE.BridgeTestNode().Pick(node),
    /^TypeError: Pick: parameter 'Object' got an invalid object \(its native object was destroyed\)$/);
  assert.strictEqual(node instanceof UE.BridgeTestNode, true);
};

exports.scriptReferencesDoNotKeepNativeObjectsAlive = () => {
  const node = host.MakeNode();
  node.Count = 3;
  host.Track(node);
  return () => {
    assert.ok(!host.IsTrackedAlive());
    assert.throws(() => node.Count, /invalid object/);
  };
};

exports.nativeReferencesKeepObjectsAndWrappersWork = () => {
  const owner = new UE.BridgeTestNode();
  owner.Next = host.MakeNode();
  owner.Next.Count = 6;
  return () => {
    assert.strictEqual(owner.Next.Count, 6);
  };
};

exports.objectsMadeWithNewLiveWhileScriptHoldsThem = () => {
  const node = new UE.BridgeTestNode();
  node.Count = 9;
  host.Track(node);
  return () => {
    assert.ok(host.IsTrackedAlive());
    assert.strictEqual(node.Count, 9);
  };
};

exports.objectsMadeWithNewAreCollectedOnceScriptDropsThem = () => {
  host.Track(new UE.BridgeTestNode());
  return () => {
    assert.ok(!host.IsTrackedAlive());
  };
};

exports.collectedObjectGetsAFreshWrapperLater = () => {
  const owner = new UE.BridgeTestNode();
  owner.Next = host.MakeNode();
  owner.Next.Title = 'kept';
  // The first wrapper of Next is dropped here and collected; the object lives on.
  return () => {
    assert.strictEqual(owner.Next.Title, 'kept');
    assert.strictEqual(owner.Next, owner.Next);
  };
};

exports.handlersScriptUnboundLetGoOfWhatTheyCapture = () => {
  const owner = new UE.BridgeTestNode();
  (() => {
    const captured = new UE.BridgeTestNode();
    host.Track(captured);
    const handler = () => captured.Count;
    owner.OnValue = handler;
    owner.OnValue = null;
    owner.OnEvent.Add(handler);
    owner.OnEvent.Remove(handler);
    owner.OnEvent.Add(() => captured.Title);
    owner.OnEvent.Clear();
    owner.OnEvent = [handler];
    owner.OnEvent = null;
  })();
  return () => {
    assert.ok(!host.IsTrackedAlive());
  };
};

exports.handlersStillBoundKeepWhatTheyCapture = () => {
  const a = new UE.BridgeTestNode();
  const b = new UE.BridgeTestNode();
  const seen = [];
  (() => {
    const captured = new UE.BridgeTestNode();
    captured.Title = 'captured';
    host.Track(captured);
    const handler = (name) => seen.push(`${name}:${captured.Title}`);
    a.OnEvent.Add(handler);
    b.OnEvent.Add(handler);
    a.OnEvent.Remove(handler); // still bound on b
    a.OnValue = handler;
    a.OnValue = () => {};
  })();
  return () => {
    assert.ok(host.IsTrackedAlive());
    b.FireEvent('b', 0);
    assert.deepStrictEqual(seen, ['b:captured']);
  };
};

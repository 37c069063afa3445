// A page script for the memory benchmark, run at document start in the main
// page: it wraps the page's ways of holding on to things (event listeners on
// long-lived targets and on elements, timers, animation-frame callbacks,
// observers, sockets, object URLs) and counts what is live, so that a long
// session can show which of them keeps growing. window.__vlCensus() returns
// the counts with the document's element counts.
#pragma once

inline constexpr const char* kCensusScript = R"JS((() => {
  const counts = new Map();
  const bump = (key, by) => counts.set(key, (counts.get(key) || 0) + by);
  const held = new WeakMap();
  const elementTargets = [];
  const nameOf = (t) => (t === window ? 'window' : t === document ? 'document' : t instanceof Element ? 'element' : (t && t.constructor && t.constructor.name) || 'other');
  const captureOf = (o) => (typeof o === 'boolean' ? o : !!(o && o.capture));
  const add = EventTarget.prototype.addEventListener;
  const remove = EventTarget.prototype.removeEventListener;
  EventTarget.prototype.addEventListener = function (type, fn, options) {
    if (fn) {
      let m = held.get(this);
      if (!m) { m = new Map(); held.set(this, m); if (this instanceof Element) elementTargets.push(new WeakRef(this)); }
      const key = type + '|' + captureOf(options);
      let set = m.get(key);
      if (!set) { set = new Set(); m.set(key, set); }
      if (!set.has(fn)) {
        set.add(fn);
        if (!(this instanceof Element)) bump('listeners ' + nameOf(this) + ' ' + type, 1);
        if (options && options.once) {
          const self = this;
          const wrapped = fn;
          add.call(this, type, () => { if (set.delete(wrapped) && !(self instanceof Element)) bump('listeners ' + nameOf(self) + ' ' + type, -1); }, { once: true, capture: captureOf(options) });
        }
      }
    }
    return add.call(this, type, fn, options);
  };
  EventTarget.prototype.removeEventListener = function (type, fn, options) {
    const set = held.get(this)?.get(type + '|' + captureOf(options));
    if (set && set.delete(fn) && !(this instanceof Element)) bump('listeners ' + nameOf(this) + ' ' + type, -1);
    return remove.call(this, type, fn, options);
  };
  const intervals = new Set();
  const timeouts = new Set();
  const si = window.setInterval, ci = window.clearInterval, st = window.setTimeout, ct = window.clearTimeout;
  window.setInterval = function (...a) { const id = si.apply(this, a); intervals.add(id); return id; };
  window.clearInterval = function (id) { intervals.delete(id); return ci.call(this, id); };
  window.setTimeout = function (fn, ...rest) {
    let id = 0;
    const run = typeof fn === 'function' ? function (...x) { timeouts.delete(id); return fn.apply(this, x); } : fn;
    id = st.call(this, run, ...rest);
    timeouts.add(id);
    return id;
  };
  window.clearTimeout = function (id) { timeouts.delete(id); return ct.call(this, id); };
  for (const name of ['MutationObserver', 'ResizeObserver', 'IntersectionObserver']) {
    const Base = window[name];
    if (!Base) continue;
    const live = new Set();
    const observe = Base.prototype.observe, disconnect = Base.prototype.disconnect;
    Base.prototype.observe = function (...a) { live.add(new WeakRef(this)); return observe.apply(this, a); };
    Base.prototype.disconnect = function () { for (const r of live) if (r.deref() === this) live.delete(r); return disconnect.call(this); };
    counts.set('@observers ' + name, live);
  }
  let sockets = 0;
  const WS = window.WebSocket;
  if (WS) window.WebSocket = class extends WS { constructor(...a) { super(...a); sockets++; add.call(this, 'close', () => sockets--); } };
  let objectUrls = 0;
  const cu = URL.createObjectURL, ru = URL.revokeObjectURL;
  URL.createObjectURL = function (o) { objectUrls++; return cu.call(URL, o); };
  URL.revokeObjectURL = function (u) { objectUrls--; return ru.call(URL, u); };
  window.__vlCensus = () => {
    const out = {};
    for (const [k, v] of counts) {
      if (v instanceof Set) { let n = 0; for (const r of v) if (r.deref()) n++; else v.delete(r); out[k.slice(1)] = n; }
      else if (v) out[k] = v;
    }
    let connected = 0, detached = 0;
    for (let i = elementTargets.length - 1; i >= 0; i--) {
      const e = elementTargets[i].deref();
      if (!e) { elementTargets.splice(i, 1); continue; }
      if (e.isConnected) connected++; else detached++;
    }
    out['elements with listeners, in the document'] = connected;
    out['elements with listeners, detached but not yet collected'] = detached;
    out['intervals'] = intervals.size;
    out['pending timeouts'] = timeouts.size;
    out['open sockets'] = sockets;
    out['object URLs not revoked'] = objectUrls;
    out['document elements'] = document.getElementsByTagName('*').length;
    out['img'] = document.images.length;
    out['video'] = document.getElementsByTagName('video').length;
    out['style elements'] = document.getElementsByTagName('style').length;
    return out;
  };
})();)JS";

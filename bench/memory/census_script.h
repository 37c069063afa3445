// A page script for the memory benchmark, run at document start in the main
// page: it wraps the page's ways of holding on to things (event listeners on
// long-lived targets and on elements, timers, animation-frame callbacks,
// observers, sockets, object URLs, media elements and sources with the seconds
// their buffers hold, FLV players) and counts what is live, with the views the
// view cache keeps and the chat's message rows, what the engine keeps beside
// the script objects (the pixels of canvases and of decoded pictures, the
// pieces that draw cast shadows, style sheets and their rules), so that a
// long session can show which of them keeps growing. window.__vlCensus()
// returns the counts with the document's element counts.
#pragma once

// Replaces prototype methods and constructors before page code runs, so later registrations pass
// through bookkeeping kept in closures. Listeners are de-duplicated per target, type and capture
// flag. Elements holding listeners are tracked only through WeakRefs, as are media elements,
// canvases, pictures, observers, media sources and players. Each __vlCensus() call prunes
// collected WeakRefs, then searches the document plus the detached roots of listener-holding
// elements for views, chat rows, shadow strips, canvases and images. Pixel memory is width ×
// height × 4, shown in MB with one decimal, so a 1920×1080 canvas gives 8,294,400 bytes, reported
// as 8.3.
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
    // Each observer once, however many elements it is given.
    const live = new Set();
    const listed = new WeakSet();
    const observe = Base.prototype.observe, disconnect = Base.prototype.disconnect;
    Base.prototype.observe = function (...a) {
      if (!listed.has(this)) { listed.add(this); live.add(new WeakRef(this)); }
      return observe.apply(this, a);
    };
    Base.prototype.disconnect = function () {
      for (const r of live) if (r.deref() === this) live.delete(r);
      listed.delete(this);
      return disconnect.call(this);
    };
    counts.set('@observers ' + name, live);
  }
  // Media: every media element the page makes, every media source and the
  // FLV players of the library (wrapped when the library installs itself),
  // so that what a left or switched room still holds shows.
  const mediaElements = [];
  const canvases = [];
  const pictures = [];
  const createElement = Document.prototype.createElement;
  Document.prototype.createElement = function (...a) {
    const el = createElement.apply(this, a);
    if (el instanceof HTMLMediaElement) mediaElements.push(new WeakRef(el));
    else if (el instanceof HTMLCanvasElement) canvases.push(new WeakRef(el));
    else if (el instanceof HTMLImageElement) pictures.push(new WeakRef(el));
    return el;
  };
  const NativeImage = window.Image;
  window.Image = function (...a) { const el = new NativeImage(...a); pictures.push(new WeakRef(el)); return el; };
  window.Image.prototype = NativeImage.prototype;
  // Live elements of `list` (dropping those collected), with those found in `trees` by `selector`.
  const liveOf = (list, trees, selector) => {
    const out = new Set();
    for (let i = list.length - 1; i >= 0; i--) {
      const e = list[i].deref();
      if (!e) list.splice(i, 1); else out.add(e);
    }
    for (const root of trees) for (const e of root.querySelectorAll(selector)) out.add(e);
    return out;
  };
  const mb = (bytes) => Math.round(bytes / 1e5) / 10;
  const mediaSources = [];
  for (const name of ['MediaSource', 'ManagedMediaSource']) {
    const Base = window[name];
    if (typeof Base !== 'function') continue;
    window[name] = class extends Base { constructor(...a) { super(...a); mediaSources.push(new WeakRef(this)); } };
  }
  const players = [];
  let flvLibrary;
  Object.defineProperty(window, 'mpegts', {
    configurable: true,
    enumerable: true,
    get: () => flvLibrary,
    set: (library) => {
      if (library && typeof library.createPlayer === 'function') {
        const create = library.createPlayer;
        library.createPlayer = function (...a) {
          const player = create.apply(this, a);
          const entry = { ref: new WeakRef(player), destroyed: false };
          players.push(entry);
          const destroy = player.destroy;
          player.destroy = function (...x) { entry.destroyed = true; return destroy.apply(this, x); };
          return player;
        };
      }
      flvLibrary = library;
    },
  });
  const rootOf = (node) => { while (node.parentNode) node = node.parentNode; return node; };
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
    const detachedRoots = new Set();
    for (const ref of elementTargets) {
      const e = ref.deref();
      if (e && !e.isConnected) detachedRoots.add(rootOf(e));
    }
    const trees = [document, ...detachedRoots];
    const inAll = (selector) => trees.reduce((n, root) => n + (root.matches?.(selector) ? 1 : 0) + root.querySelectorAll(selector).length, 0);
    out['detached element trees holding listeners'] = detachedRoots.size;
    out['view cache: views kept (shown or not)'] = inAll('.desktop-layout__view');
    out['history: entries of this page'] = history.length;
    out['chat: message rows (shown or kept)'] = inAll('.chat-message');
    let mediaLive = 0, mediaDetached = 0, mediaWithSource = 0;
    for (let i = mediaElements.length - 1; i >= 0; i--) {
      const m = mediaElements[i].deref();
      if (!m) { mediaElements.splice(i, 1); continue; }
      mediaLive++;
      if (!m.isConnected) mediaDetached++;
      if (m.currentSrc || m.srcObject) mediaWithSource++;
    }
    out['media elements not yet collected'] = mediaLive;
    out['media elements detached'] = mediaDetached;
    out['media elements with a source'] = mediaWithSource;
    let openSources = 0, bufferedSeconds = 0, sourceBuffers = 0;
    for (let i = mediaSources.length - 1; i >= 0; i--) {
      const ms = mediaSources[i].deref();
      if (!ms) { mediaSources.splice(i, 1); continue; }
      if (ms.readyState === 'closed') continue;
      openSources++;
      for (const sb of ms.sourceBuffers) {
        sourceBuffers++;
        try { const b = sb.buffered; if (b.length) bufferedSeconds += b.end(b.length - 1) - b.start(0); } catch (e) {}
      }
    }
    out['media sources not closed'] = openSources;
    out['media sources not yet collected'] = mediaSources.length;
    out['source buffers of open media sources'] = sourceBuffers;
    out['seconds held in those source buffers (all tracks)'] = Math.round(bufferedSeconds);
    let playersLive = 0, playersGone = 0;
    for (let i = players.length - 1; i >= 0; i--) {
      const p = players[i].ref.deref();
      if (!p) { players.splice(i, 1); continue; }
      if (players[i].destroyed) playersGone++; else playersLive++;
    }
    let canvasLive = 0, canvasDetached = 0, canvasBytes = 0;
    for (const c of liveOf(canvases, trees, 'canvas')) {
      canvasLive++;
      if (!c.isConnected) canvasDetached++;
      canvasBytes += c.width * c.height * 4;
    }
    out['canvases not yet collected'] = canvasLive;
    out['canvases detached (kept views, or unused)'] = canvasDetached;
    out['canvas pixels, MB (4 bytes a pixel)'] = mb(canvasBytes);
    let pictureLive = 0, pictureDecoded = 0, pictureBytes = 0;
    const sources = new Set();
    for (const p of liveOf(pictures, trees, 'img')) {
      pictureLive++;
      if (p.complete && p.naturalWidth > 0) {
        pictureDecoded++;
        pictureBytes += p.naturalWidth * p.naturalHeight * 4;
        sources.add(p.currentSrc || p.src);
      }
    }
    out['pictures not yet collected'] = pictureLive;
    out['pictures loaded'] = pictureDecoded;
    out['pictures loaded, different sources'] = sources.size;
    out['pictures at their natural size, MB (4 bytes a pixel, if all decoded)'] = mb(pictureBytes);
    out['cast shadow pieces (shown or kept)'] = inAll('.cast-shadow__strip');
    let sheets = 0, rules = 0;
    for (const sheet of document.styleSheets) {
      sheets++;
      try { rules += sheet.cssRules.length; } catch (e) {}
    }
    out['style sheets'] = sheets;
    out['style rules in them (top level)'] = rules;
    out['FLV players not destroyed'] = playersLive;
    out['FLV players destroyed, not yet collected'] = playersGone;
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

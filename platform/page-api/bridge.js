// Injected at document start into every web view, inside a wrapper that
// defines `m` (this web view's and window's labels, and the endpoint that
// commands are posted to). It installs the internal bridge object through
// which the page-side API reaches the native side.
if (window.__SHELLKIT_INTERNALS__) return;

var callbacks = new Map();
var nextCallbackId = 1;

function transformCallback(fn, once) {
  var id = nextCallbackId++;
  callbacks.set(id, { fn: fn, once: !!once });
  return id;
}

function unregisterCallback(id) {
  callbacks.delete(id);
}

// Called by the native side to deliver an event or a callback value.
function dispatch(id, data) {
  var entry = callbacks.get(id);
  if (!entry) return;
  if (entry.once) callbacks.delete(id);
  try {
    entry.fn(data);
  } catch (error) {
    console.error('[page-api] callback failed', error);
  }
}

// Percent-encodes raw bytes for the Ipc-Args header.
var hex = [];
for (var h = 0; h < 256; h++) hex.push('%' + (h < 16 ? '0' : '') + h.toString(16).toUpperCase());
function encodeBytes(args) {
  var bytes = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
  var parts = new Array(bytes.length);
  for (var i = 0; i < bytes.length; i++) parts[i] = hex[bytes[i]];
  return parts.join('');
}

// A call's arguments travel in the Ipc-Args header, never in a body: the
// native side does not read request bodies.
function invoke(cmd, args) {
  var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
  var headers = bytes
    ? { 'Ipc-Args': encodeBytes(args), 'Ipc-Args-Kind': 'bytes' }
    : { 'Ipc-Args': encodeURIComponent(JSON.stringify(args === undefined ? {} : args)) };
  return fetch(m.endpoint + encodeURIComponent(cmd), {
    method: 'POST',
    headers: headers,
  }).then(
    function (response) {
      return response.text().then(function (text) {
        var value = null;
        if (text) {
          try {
            value = JSON.parse(text);
          } catch (_) {
            value = text;
          }
        }
        if (response.ok) return value;
        throw value;
      });
    },
    function (error) {
      throw 'IPC request failed: ' + (error && error.message ? error.message : String(error));
    }
  );
}

Object.defineProperty(window, '__SHELLKIT_INTERNALS__', {
  value: Object.freeze({
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    dispatch: dispatch,
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label: m.window }),
      currentWebview: Object.freeze({ label: m.webview, windowLabel: m.window }),
    }),
  }),
  configurable: false,
  enumerable: false,
  writable: false,
});

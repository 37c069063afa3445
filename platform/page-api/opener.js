// The URL opener's page script: links meant for a new window (target _blank,
// or a Ctrl/Shift click) open in the system's default handler instead.
(function () {
  if (window.__SHELLKIT_OPENER_INSTALLED__) return;
  window.__SHELLKIT_OPENER_INSTALLED__ = true;
  var OPENABLE = /^(https?|mailto|tel):/i;
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    var el = event.target;
    while (el && !(el instanceof HTMLAnchorElement || el instanceof HTMLAreaElement)) el = el.parentElement;
    if (!el || !el.href) return;
    var target = (el.getAttribute('target') || '').toLowerCase();
    if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    if (!OPENABLE.test(el.href)) return;
    event.preventDefault();
    window.__SHELLKIT_INTERNALS__.invoke('plugin:opener|open_url', { url: el.href }).catch(function (error) {
      console.warn('[opener] failed to open link', error);
    });
  });
})();

/*
 * App-tab navigation patch for marketplace pages shown in store web views.
 *
 * Every intent to open something in a new browser window or tab (a link aimed
 * at a new window, a middle or modified click, a form aimed at a new window, a
 * call of window.open) becomes a navigation of this page to
 * "vl-app-tab://open?url=<encoded absolute URL>". The shell cancels that
 * navigation and opens the URL in a tab of the application instead.
 *
 * The shell evaluates this text unchanged, with no parameters, after each
 * finished page load and on request; evaluating it again is harmless.
 *
 * Each request is also written down on the document element (the attribute
 * REQUESTS_ATTRIBUTE, a JSON list of the requested URLs, each once). The shell
 * opens a tab only for a request that the top document wrote down there, and
 * takes it off the list: a frame of another origin inside the page can
 * navigate itself to the same address but cannot reach this document.
 */
(function () {
  'use strict';

  var PATCH_VERSION = '20260530-2';
  var REQUEST_PREFIX = 'vl-app-tab://open?url=';
  var MARK_ATTRIBUTE = 'data-vl-app-tab';
  var REQUESTS_ATTRIBUTE = 'data-vl-app-tab-requests';
  var MAX_PENDING_REQUESTS = 20;
  var INSTALLED_MESSAGE = '[VL WebView] app-tab navigation patch installed';

  var NAVIGATION_EVENT_TYPES = ['click', 'auxclick', 'touchend', 'pointerup'];
  var NEW_TAB_LINK_SELECTOR = [
    'a[target="_blank"]',
    'a[target="_new"]',
    'area[target="_blank"]',
    'area[target="_new"]'
  ].join(', ');
  var NAVIGABLE_SELECTOR = [
    'a[href]',
    'area[href]',
    'form[action]',
    '[data-href]',
    '[data-url]',
    '[data-link]',
    '[data-action]'
  ].join(', ');
  // Candidates with these schemes are never opened in a tab.
  var EXCLUDED_SCHEMES = ['data:', 'blob:', 'mailto:', 'tel:', 'javascript:'];
  var MIDDLE_BUTTON = 1;

  var doc = window.document;
  var FormElement = window.HTMLFormElement;

  function currentAddress() {
    return window.location.href;
  }

  function hasExcludedScheme(text) {
    var lower = text.toLowerCase();
    return EXCLUDED_SCHEMES.some(function (scheme) {
      return lower.indexOf(scheme) === 0;
    });
  }

  /** The candidate as an absolute URL text, or '' when it is not worth a tab. */
  function toNavigableUrl(url) {
    if (typeof url !== 'string' || url === '') {
      return '';
    }
    var trimmed = url.trim();
    if (trimmed === '' || trimmed.charAt(0) === '#' || hasExcludedScheme(trimmed)) {
      return '';
    }
    var resolved;
    try {
      resolved = new URL(trimmed, currentAddress()).href;
    } catch (error) {
      return '';
    }
    // The parser drops tabs, line feeds and leading control characters, so a
    // disguised excluded scheme only shows after resolution.
    return hasExcludedScheme(resolved) ? '' : resolved;
  }

  /**
   * Writes the request down where the shell looks for it: each address once (the
   * pointerup and the click of one gesture ask twice, and one navigation reaches the
   * shell), newest last, a few kept. The shell takes off the entry it matched.
   */
  function declareRequest(target) {
    var root = document.documentElement;
    if (!root) {
      return;
    }
    var pending = [];
    try {
      pending = JSON.parse(root.getAttribute(REQUESTS_ATTRIBUTE) || '[]');
    } catch (error) {
      pending = [];
    }
    if (!Array.isArray(pending)) {
      pending = [];
    }
    pending = pending.filter(function (entry) {
      return entry !== target;
    });
    pending.push(target);
    root.setAttribute(REQUESTS_ATTRIBUTE, JSON.stringify(pending.slice(-MAX_PENDING_REQUESTS)));
  }

  /** Asks the shell for an app tab; true when the request was made. */
  function requestAppTab(url) {
    var target = toNavigableUrl(url);
    if (target === '' || target === currentAddress()) {
      return false;
    }
    declareRequest(target);
    window.location.href = REQUEST_PREFIX + encodeURIComponent(target);
    return true;
  }

  function hasNewTabIntent(element, event) {
    if (event && (event.button === MIDDLE_BUTTON || event.ctrlKey || event.metaKey || event.shiftKey)) {
      return true;
    }
    if (!element || typeof element.getAttribute !== 'function') {
      return false;
    }
    var target = (element.getAttribute('target') || '').toLowerCase();
    return target === '_blank' || target === '_new';
  }

  function markNewTabLinks(root) {
    if (!root || typeof root.querySelectorAll !== 'function') {
      return;
    }
    var links = root.querySelectorAll(NEW_TAB_LINK_SELECTOR);
    for (var i = 0; i < links.length; i += 1) {
      links[i].setAttribute(MARK_ATTRIBUTE, '1');
    }
  }

  function isNavigableElement(node) {
    return Boolean(node) && node.nodeType === 1 && typeof node.matches === 'function' &&
      node.matches(NAVIGABLE_SELECTOR);
  }

  function closestNavigableElement(event) {
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (var i = 0; i < path.length; i += 1) {
      if (isNavigableElement(path[i])) {
        return path[i];
      }
    }
    var node = event.target;
    while (node && node !== doc) {
      if (isNavigableElement(node)) {
        return node;
      }
      node = node.parentElement || node.parentNode;
    }
    return null;
  }

  function getElementUrl(element) {
    var candidates = [
      element.href,
      element.action,
      element.getAttribute('href'),
      element.getAttribute('action'),
      element.getAttribute('data-href'),
      element.getAttribute('data-url'),
      element.getAttribute('data-link'),
      element.getAttribute('data-action')
    ];
    for (var i = 0; i < candidates.length; i += 1) {
      if (candidates[i]) {
        return candidates[i];
      }
    }
    return '';
  }

  function handleNavigationEvent(event) {
    // The secondary and further buttons (context menu, back, forward) never
    // open anything; touch events have no button.
    if (typeof event.button === 'number' && event.button > MIDDLE_BUTTON) {
      return;
    }
    var element = closestNavigableElement(event);
    if (!element) {
      return;
    }
    if (!hasNewTabIntent(element, event) && element.getAttribute(MARK_ATTRIBUTE) !== '1') {
      return;
    }
    if (requestAppTab(getElementUrl(element))) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
  }

  function handleSubmit(event) {
    var form = event.target;
    if (!(form instanceof FormElement) || !hasNewTabIntent(form, event)) {
      return;
    }
    // Only the action travels; the form's fields are not carried.
    if (requestAppTab(form.action || currentAddress())) {
      event.preventDefault();
      event.stopPropagation();
    }
  }

  function markAddedLinks(mutations) {
    mutations.forEach(function (mutation) {
      Array.prototype.forEach.call(mutation.addedNodes, function (node) {
        if (node.nodeType !== 1) {
          return;
        }
        if (typeof node.matches === 'function' && node.matches(NEW_TAB_LINK_SELECTOR)) {
          node.setAttribute(MARK_ATTRIBUTE, '1');
        }
        markNewTabLinks(node);
      });
    });
  }

  function isListener(value) {
    return typeof value === 'function' || (typeof value === 'object' && value !== null);
  }

  // Installation.
  var previousHandler = window.__VL_APP_TAB_HANDLER__;
  if (window.__VL_APP_TAB_PATCH_VERSION__ === PATCH_VERSION && previousHandler) {
    return;
  }
  if (isListener(previousHandler)) {
    NAVIGATION_EVENT_TYPES.forEach(function (type) {
      doc.removeEventListener(type, previousHandler, true);
    });
  }
  var previousSubmitHandler = window.__VL_APP_TAB_SUBMIT_HANDLER__;
  if (isListener(previousSubmitHandler)) {
    doc.removeEventListener('submit', previousSubmitHandler, true);
  }
  var previousObserver = window.__VL_APP_TAB_OBSERVER__;
  if (previousObserver && typeof previousObserver.disconnect === 'function') {
    previousObserver.disconnect();
  }

  window.__VL_APP_TAB_PATCH_VERSION__ = PATCH_VERSION;

  var originalWindowOpen = window.open;
  window.open = function (url, target, features) {
    if (requestAppTab(url)) {
      return window;
    }
    if (typeof originalWindowOpen === 'function') {
      return originalWindowOpen.call(window, url, target, features);
    }
    return null;
  };

  window.__VL_APP_TAB_HANDLER__ = handleNavigationEvent;
  window.__VL_APP_TAB_SUBMIT_HANDLER__ = handleSubmit;
  NAVIGATION_EVENT_TYPES.forEach(function (type) {
    doc.addEventListener(type, handleNavigationEvent, true);
  });
  doc.addEventListener('submit', handleSubmit, true);

  markNewTabLinks(doc);

  if (doc.documentElement && typeof window.MutationObserver === 'function') {
    var observer = new window.MutationObserver(markAddedLinks);
    window.__VL_APP_TAB_OBSERVER__ = observer;
    observer.observe(doc.documentElement, { childList: true, subtree: true });
  }

  console.log(INSTALLED_MESSAGE);
})();

// The page script both start-up programs run at document start: it waits for
// the desktop layout's side rail to be in the document, lets the next
// animation frame be drawn, and posts to the "vlbench" message handler the
// page-side instants (ms since navigation start) of what happened on the way:
//   {"dcl":..,"load":..,"rail":..,"paint":..,"afterLoad":<resources fetched after the load event>}
// The program that receives it prints "@@first-paint <CLOCK_MONOTONIC ns> <json>".
#pragma once

inline constexpr const char* kFirstPaintScript = R"JS((() => {
  const rail = '.desktop-page-rail';
  let railAt = 0;
  const report = () => {
    const nav = performance.getEntriesByType('navigation')[0] || {};
    const load = nav.loadEventStart || 0;
    const late = performance.getEntriesByType('resource').filter((r) => load && r.startTime >= load).length;
    const out = { dcl: nav.domContentLoadedEventEnd || 0, load, rail: railAt, paint: performance.now(), afterLoad: late };
    window.webkit.messageHandlers.vlbench.postMessage(JSON.stringify(out));
  };
  const seen = () => {
    if (!document.querySelector(rail)) return false;
    railAt = performance.now();
    // The frame after the rail was inserted has been drawn once the task
    // queued from its animation-frame callback runs.
    requestAnimationFrame(() => setTimeout(report, 0));
    return true;
  };
  const observer = new MutationObserver(() => { if (seen()) observer.disconnect(); });
  observer.observe(document, { childList: true, subtree: true });
})();)JS";

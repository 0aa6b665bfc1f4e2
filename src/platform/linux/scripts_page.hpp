#pragma once
// Scripts the host puts into pages at document start.

namespace zelk::scripts_page {

// The page interface (window.zelkHote) and the drag region; only for the
// program's own pages.
inline constexpr const char* INTERFACE = R"JS((() => {
  'use strict';
  if (window.zelkHote) return;
  const canal = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zelk;
  if (!canal) return;
  const envoyer = (message) => canal.postMessage(message).then((texte) => {
    const r = JSON.parse(texte);
    if (r.ok) return r.value;
    throw r.error;
  });
  const ecouteurs = new Map();
  Object.defineProperty(window, '__zelkHoteEvenement', {
    value: (evenement, charge) => {
      for (const f of [...(ecouteurs.get(evenement) || [])]) {
        try { f({ event: evenement, payload: charge }); } catch (e) { console.error(e); }
      }
    },
  });
  const hote = Object.freeze({
    invoke(nom, args) {
      const octets = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      return envoyer(octets ? { type: 'invoke', name: String(nom), bytes: true }
                            : { type: 'invoke', name: String(nom), args: args === undefined ? {} : args });
    },
    listen(evenement, handler) {
      return envoyer({ type: 'listen', event: String(evenement) }).then(() => {
        const nom = String(evenement);
        if (!ecouteurs.has(nom)) ecouteurs.set(nom, []);
        ecouteurs.get(nom).push(handler);
        return () => {
          const l = ecouteurs.get(nom) || [];
          const i = l.indexOf(handler);
          if (i >= 0) l.splice(i, 1);
        };
      });
    },
    hideWindow() { return envoyer({ type: 'hide' }); },
  });
  Object.defineProperty(window, 'zelkHote', { value: hote, enumerable: true });
  // A primary press on an element that carries data-drag-region itself (not
  // on one of its children) moves the window.
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const t = e.target;
    if (t instanceof Element && t.hasAttribute('data-drag-region')) {
      envoyer({ type: 'drag', x: e.screenX, y: e.screenY }).catch(() => {});
    }
  }, true);
})();)JS";

// The link opener: a plain left click that the page did not handle, on a
// link that opens a new window or is made with Ctrl or Shift, opens http,
// https, mailto and tel addresses with the system's handler. It runs in a
// script world of its own and acts on the user's own clicks only: a page's
// script can neither post to it nor click for the user.
inline constexpr const char* OUVREUR_LIENS = R"JS((() => {
  'use strict';
  const canal = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zelkLien;
  if (!canal) return;
  window.addEventListener('click', (e) => {
    if (!e.isTrusted) return;
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!a) return;
    if (a.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try { url = new URL(a.href, document.baseURI); } catch (_) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    canal.postMessage(url.href);
  });
})();)JS";

}  // namespace zelk::scripts_page


  // invoke, the link-opening click handler and the frozen window.__velquist.
  function invoke(name, args) {
    if (typeof name !== 'string') return Promise.reject('a command name must be a string');
    var a = args === undefined || args === null ? {} : args;
    var handler = local[name];
    if (handler) {
      try { return Promise.resolve(handler(a)); } catch (e) { return Promise.reject(messageOf(e)); }
    }
    return send(name, a);
  }

  // Links meant for a new window (target _blank, or Ctrl/Shift held) to web, mail or phone
  // addresses open in the default application instead. A handler of the app's own that already
  // took the click (preventDefault) wins.
  var OPENABLE = { 'http:': true, 'https:': true, 'mailto:': true, 'tel:': true };
  function anchorOf(ev) {
    var path = typeof ev.composedPath === 'function' ? ev.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      if (path[i] && path[i].localName === 'a') return path[i];
    }
    var node = ev.target;
    while (node && node.localName !== 'a') node = node.parentNode;
    return node || null;
  }
  window.addEventListener('click', function (ev) {
    if (ev.defaultPrevented || ev.button !== 0) return;
    var a = anchorOf(ev);
    if (!a) return;
    var target = a.getAttribute('target');
    if (target !== '_blank' && !ev.ctrlKey && !ev.shiftKey) return;
    var raw = typeof a.href === 'string' ? a.href : a.href && a.href.baseVal;
    if (!raw) return;
    var url;
    try { url = new URL(raw, document.baseURI); } catch (_) { return; }
    if (!OPENABLE[url.protocol]) return;
    ev.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(function (e) {
      console.error('[velquist] could not open link: ' + messageOf(e));
    });
  });

  var bridge = Object.freeze({ mode: MODE, rendering: RENDERING, invoke: invoke, listen: listen, __dispatch: dispatch });
  Object.defineProperty(window, '__velquist', { value: bridge, writable: false, configurable: false, enumerable: false });
})();

// Shared head: listeners, dispatch, error texts. Every rejection carries a message string.
(function () {
  'use strict';
  if (window.__velquist) return;

  var listeners = new Map();

  function messageOf(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    try { return JSON.stringify(e); } catch (_) { return String(e); }
  }

  function dispatch(name, payload) {
    var list = listeners.get(name);
    if (!list) return;
    list.slice().forEach(function (entry) {
      if (!entry.active) return;
      try { entry.handler(payload); } catch (err) { setTimeout(function () { throw err; }); }
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    var entry = { handler: handler, active: true };
    var list = listeners.get(event);
    if (!list) { list = []; listeners.set(event, list); }
    list.push(entry);
    return Promise.resolve(function unlisten() {
      if (!entry.active) return;
      entry.active = false;
      var current = listeners.get(event);
      if (!current) return;
      var at = current.indexOf(entry);
      if (at >= 0) current.splice(at, 1);
      if (current.length === 0) listeners.delete(event);
    });
  }


  // Window mode: calls go to the "velquist" script-message handler, which replies.
  var MODE = 'window';
  function send(cmd, args) {
    return new Promise(function (resolve, reject) {
      var handlers = window.webkit && window.webkit.messageHandlers;
      var bridge = handlers && handlers.velquist;
      if (!bridge) { reject('the Velquist bridge is not available'); return; }
      try {
        // Both ways as JSON text, as over the WebSocket: WebKit's own value transport loses the
        // order of keys.
        var text = JSON.stringify({ cmd: cmd, args: args });
        Promise.resolve(bridge.postMessage(text)).then(function (answer) {
          try { resolve(JSON.parse(answer)); } catch (e) { reject(messageOf(e)); }
        }, function (e) {
          reject(messageOf(e));
        });
      } catch (e) {
        reject(messageOf(e));
      }
    });
  }


  // Calls wait in `waiting` until the socket is open; a dropped socket rejects the calls it carried
  // (their answers are gone) and reconnects with a growing delay.
  var MODE = 'serve';
  var socket = null;
  var ready = false;
  var nextId = 1;
  var inflight = new Map();
  var waiting = [];
  var delay = 200;
  var retry = null;

  function transmit(call) {
    inflight.set(call.id, call);
    try {
      socket.send(call.text);
    } catch (e) {
      inflight.delete(call.id);
      call.reject(messageOf(e));
    }
  }

  function receive(data) {
    if (typeof data !== 'string') return;
    var msg;
    try { msg = JSON.parse(data); } catch (_) { return; }
    if (!msg || typeof msg !== 'object') return;
    if (typeof msg.event === 'string') { dispatch(msg.event, msg.payload); return; }
    var call = inflight.get(msg.id);
    if (!call) return;
    inflight.delete(msg.id);
    if (Object.prototype.hasOwnProperty.call(msg, 'err')) call.reject(messageOf(msg.err));
    else call.resolve(msg.ok === undefined ? null : msg.ok);
  }

  function reconnectLater() {
    if (retry !== null) return;
    var wait = delay;
    delay = Math.min(delay * 2, 5000);
    retry = setTimeout(connect, wait + Math.floor(Math.random() * (wait / 4)));
  }

  function connect() {
    retry = null;
    var ws;
    try {
      ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/bridge');
    } catch (_) {
      reconnectLater();
      return;
    }
    socket = ws;
    ws.addEventListener('open', function () {
      if (socket !== ws) return;
      ready = true;
      delay = 200;
      var queued = waiting;
      waiting = [];
      queued.forEach(transmit);
    });
    ws.addEventListener('message', function (ev) { receive(ev.data); });
    ws.addEventListener('close', function () {
      if (socket !== ws) return;
      socket = null;
      ready = false;
      var lost = inflight;
      inflight = new Map();
      lost.forEach(function (call) { call.reject('the connection to Velquist was lost'); });
      reconnectLater();
    });
  }

  function send(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var text;
      try { text = JSON.stringify({ id: id, cmd: cmd, args: args }); } catch (e) { reject(messageOf(e)); return; }
      var call = { id: id, text: text, resolve: resolve, reject: reject };
      if (ready) transmit(call); else waiting.push(call);
    });
  }

  connect();

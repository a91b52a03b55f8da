
  // Calls wait in `waiting` until the socket is open; a dropped socket rejects the calls it carried
  // (their answers are gone) and reconnects with a growing delay. Before each new attempt a plain
  // request asks whether the server still takes this page's key: a server restarted with a new
  // one refuses it, and then no attempt can succeed, so the page is told and the attempts stop.
  // The page hears of each change as the event "bridge-connection" {state: "open" | "lost" |
  // "refused"}.
  var MODE = 'serve';
  var SCRIPT_PATH = '/__velquist/bridge.js';
  var LOST = 'the connection to Velquist was lost';
  var socket = null;
  var ready = false;
  var nextId = 1;
  var inflight = new Map();
  var waiting = [];
  var delay = 200;
  var retry = null;
  var connection = 'connecting';

  function announce(state) {
    if (connection === state) return;
    connection = state;
    dispatch('bridge-connection', { state: state });
  }

  function transmit(call) {
    inflight.set(call.id, call);
    try {
      socket.send(call.text);
    } catch (e) {
      inflight.delete(call.id);
      call.reject(messageOf(e));
    }
  }

  // A message is one frame, or an array of event frames that came close together, in order.
  function receive(data) {
    if (typeof data !== 'string') return;
    var msg;
    try { msg = JSON.parse(data); } catch (_) { return; }
    if (Array.isArray(msg)) { for (var i = 0; i < msg.length; i++) take(msg[i]); return; }
    take(msg);
  }

  function take(msg) {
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
    retry = setTimeout(probe, wait + Math.floor(Math.random() * (wait / 4)));
  }

  function probe() {
    retry = null;
    fetch(SCRIPT_PATH, { cache: 'no-store', credentials: 'same-origin' }).then(function (res) {
      if (res.ok) connect();
      else if (res.status === 403) refuse();
      else reconnectLater();
    }, reconnectLater);
  }

  function refuse() {
    announce('refused');
    var queued = waiting;
    waiting = [];
    queued.forEach(function (call) { call.reject(LOST); });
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
      announce('open');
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
      lost.forEach(function (call) { call.reject(LOST); });
      announce('lost');
      reconnectLater();
    });
  }

  // A command in TEXT_ANSWERS with string arguments only goes as a plain request (see page_script.h):
  // the body is the answer, 204 none, 422 the command's failure.
  function asText(cmd, args) {
    if (!Object.prototype.hasOwnProperty.call(TEXT_ANSWERS, cmd)) return null;
    var query = new URLSearchParams();
    for (var key in args) {
      if (!Object.prototype.hasOwnProperty.call(args, key)) continue;
      if (typeof args[key] !== 'string') return null;
      query.append(key, args[key]);
    }
    return TEXT_PATH + cmd + '?' + query.toString();
  }

  function fetchText(url) {
    return fetch(url, { cache: 'no-store', credentials: 'same-origin' }).then(function (res) {
      if (res.status === 204) return null;
      return res.text().then(function (body) {
        if (res.ok) return body;
        throw res.status === 422 ? body : LOST;
      });
    }).then(null, function (e) {
      throw typeof e === 'string' ? e : LOST;
    });
  }

  function send(cmd, args) {
    var url = asText(cmd, args);
    if (url !== null) return fetchText(url);
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var text;
      try { text = JSON.stringify({ id: id, cmd: cmd, args: args }); } catch (e) { reject(messageOf(e)); return; }
      var call = { id: id, text: text, resolve: resolve, reject: reject };
      if (ready) transmit(call);
      else if (connection === 'refused') reject(LOST);
      else waiting.push(call);
    });
  }

  connect();


  // Serve mode has no native dialogs: the dialog facility's calls are answered by a picker drawn
  // here (plain DOM styled through element.style, which the policy allows), walking folders with
  // plugin:dialog|browse. Answers have the native forms: null when cancelled, a path or a list of
  // paths, true/false for ask/confirm, null for message.
  var local = Object.create(null);
  var dialogChain = Promise.resolve();

  function optionsOf(args) {
    if (args && typeof args.options === 'object' && args.options !== null) return args.options;
    return args || {};
  }

  function one(fn) {
    return function (args) {
      var run = dialogChain.then(function () { return fn(optionsOf(args)); });
      dialogChain = run.then(function () {}, function () {});
      return run;
    };
  }

  function el(tag, role, style, text) {
    var node = document.createElement(tag);
    if (role) node.setAttribute('data-velquist-picker', role);
    if (style) Object.keys(style).forEach(function (k) { node.style[k] = style[k]; });
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  // The page's own colours when its style sheet is in, the system's otherwise.
  var C = {
    panel: 'var(--velquist-surface-1, Canvas)', field: 'var(--velquist-surface-0, Field)',
    raised: 'var(--velquist-surface-2, ButtonFace)', text: 'var(--velquist-text-primary, CanvasText)',
    muted: 'var(--velquist-text-muted, GrayText)', border: 'var(--velquist-border, GrayText)',
    accent: 'var(--velquist-accent, Highlight)', accentMuted: 'var(--velquist-accent-muted, Highlight)',
    error: 'var(--velquist-status-error, #d33)'
  };

  function button(role, label, primary) {
    var b = el('button', role, {
      padding: '5px 14px', borderRadius: '6px', border: '1px solid ' + (primary ? C.accent : C.border), cursor: 'pointer',
      font: 'inherit', fontWeight: primary ? '600' : '500', background: primary ? C.accent : C.raised,
      color: primary ? '#fff' : C.text
    }, label);
    b.type = 'button';
    return b;
  }

  function frame(kind, title) {
    var previous = document.activeElement;
    var overlay = el('div', 'overlay', {
      position: 'fixed', top: '0', left: '0', right: '0', bottom: '0', zIndex: '2147483647',
      background: 'rgba(0, 0, 0, 0.45)', display: 'flex', alignItems: 'center', justifyContent: 'center',
      fontFamily: 'inherit', fontSize: '13px'
    });
    overlay.setAttribute('data-velquist-picker-kind', kind);
    var panel = el('div', 'dialog', {
      colorScheme: 'light dark', background: C.panel, color: C.text, border: '1px solid ' + C.border,
      borderRadius: '10px', padding: '16px', width: 'min(640px, 92vw)', boxSizing: 'border-box',
      boxShadow: '0 10px 40px rgba(0, 0, 0, 0.4)', display: 'flex', flexDirection: 'column', gap: '10px'
    });
    panel.setAttribute('role', 'dialog');
    panel.setAttribute('aria-modal', 'true');
    panel.setAttribute('data-velquist-picker-kind', kind);
    panel.appendChild(el('div', 'title', { fontWeight: '600', fontSize: '14px' }, title));
    overlay.appendChild(panel);
    (document.body || document.documentElement).appendChild(overlay);
    return {
      overlay: overlay,
      panel: panel,
      close: function () {
        overlay.remove();
        if (previous && typeof previous.focus === 'function') previous.focus();
      }
    };
  }

  function row(children) {
    var r = el('div', null, { display: 'flex', gap: '8px', justifyContent: 'flex-end', alignItems: 'center' });
    children.forEach(function (c) { r.appendChild(c); });
    return r;
  }

  function onKeys(f, onEnter, onEscape) {
    f.overlay.addEventListener('keydown', function (ev) {
      ev.stopPropagation();
      if (ev.key === 'Escape') { ev.preventDefault(); onEscape(); }
      else if (ev.key === 'Enter' && onEnter && ev.target.tagName !== 'BUTTON') { ev.preventDefault(); onEnter(ev); }
    });
  }

  function messageDialog(kind) {
    return function (o) {
      return new Promise(function (resolve) {
        var f = frame(kind, o.title || (kind === 'message' ? 'Velquist' : 'Please confirm'));
        f.panel.appendChild(el('div', 'message', { whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' },
          o.message === undefined || o.message === null ? '' : o.message));
        var settled = false;
        function done(value) { if (settled) return; settled = true; f.close(); resolve(value); }
        var ok = button('ok', o.okLabel || (kind === 'ask' ? 'Yes' : 'OK'), true);
        ok.addEventListener('click', function () { done(kind === 'message' ? null : true); });
        var buttons = [ok];
        if (kind !== 'message') {
          var cancel = button('cancel', o.cancelLabel || (kind === 'ask' ? 'No' : 'Cancel'));
          cancel.addEventListener('click', function () { done(false); });
          buttons = [cancel, ok];
        }
        f.panel.appendChild(row(buttons));
        onKeys(f, null, function () { done(kind === 'message' ? null : false); });
        ok.focus();
      });
    };
  }

  function extensionsOf(filters) {
    if (!Array.isArray(filters) || filters.length === 0) return null;
    var set = new Set();
    for (var i = 0; i < filters.length; i++) {
      var list = filters[i] && filters[i].extensions;
      if (!Array.isArray(list)) continue;
      for (var j = 0; j < list.length; j++) {
        var ext = String(list[j]).replace(/^\*?\./, '').toLowerCase();
        if (ext === '*' || ext === '') return null;
        set.add(ext);
      }
    }
    return set.size ? set : null;
  }

  function joinPath(dir, name) { return dir.endsWith('/') ? dir + name : dir + '/' + name; }

  function browseDialog(kind) {
    return function (o) {
      var directory = kind === 'open' && !!o.directory;
      var multiple = kind === 'open' && !!o.multiple;
      var extensions = extensionsOf(o.filters);
      return new Promise(function (resolve) {
        var title = o.title || (directory ? 'Choose a folder' : kind === 'save' ? 'Save as' : 'Open');
        var f = frame(kind, title);
        var up = button('up', 'Up');
        var pathInput = el('input', 'path', {
          flex: '1', padding: '5px 8px', font: 'inherit', fontFamily: 'ui-monospace, monospace', fontSize: '12px',
          background: C.field, color: C.text, border: '1px solid ' + C.border, borderRadius: '6px', outlineColor: C.accent
        });
        pathInput.type = 'text';
        pathInput.spellcheck = false;
        pathInput.setAttribute('aria-label', 'Folder');
        var go = button('go', 'Go');
        var bar = row([up, pathInput, go]);
        bar.style.justifyContent = 'flex-start';
        var list = el('div', 'list', {
          height: '320px', overflow: 'auto', border: '1px solid ' + C.border, borderRadius: '6px', padding: '4px',
          background: C.field
        });
        list.setAttribute('role', 'listbox');
        if (multiple) list.setAttribute('aria-multiselectable', 'true');
        var error = el('div', 'error', { color: C.error, minHeight: '1.2em' });
        var nameInput = null;
        f.panel.appendChild(bar);
        f.panel.appendChild(list);
        if (kind === 'save') {
          nameInput = el('input', 'filename', {
            flex: '1', padding: '5px 8px', font: 'inherit', background: C.field, color: C.text,
            border: '1px solid ' + C.border, borderRadius: '6px', outlineColor: C.accent
          });
          nameInput.type = 'text';
          nameInput.spellcheck = false;
          nameInput.setAttribute('aria-label', 'File name');
          var nameRow = row([el('span', null, null, 'Name'), nameInput]);
          nameRow.style.justifyContent = 'flex-start';
          f.panel.appendChild(nameRow);
        }
        f.panel.appendChild(error);
        var cancel = button('cancel', 'Cancel');
        var ok = button('ok', directory ? 'Select folder' : kind === 'save' ? 'Save' : 'Open', true);
        f.panel.appendChild(row([cancel, ok]));

        var current = null;
        var selected = [];
        var settled = false;
        function done(value) { if (settled) return; settled = true; f.close(); resolve(value); }

        function shown(entry) {
          if (entry.isDirectory) return true;
          if (directory) return false;
          if (!extensions) return true;
          var dot = entry.name.lastIndexOf('.');
          return dot > 0 && extensions.has(entry.name.slice(dot + 1).toLowerCase());
        }

        function paint() {
          Array.prototype.forEach.call(list.children, function (node) {
            var on = selected.indexOf(node.getAttribute('data-path')) >= 0;
            node.setAttribute('aria-selected', on ? 'true' : 'false');
            node.style.background = on ? C.accentMuted : 'transparent';
            node.style.color = on ? C.text : 'inherit';
            node.style.boxShadow = on ? 'inset 2px 0 0 ' + C.accent : 'none';
          });
        }

        function choose(entry) {
          if (multiple) {
            var at = selected.indexOf(entry.path);
            if (at >= 0) selected.splice(at, 1); else selected.push(entry.path);
          } else {
            selected = [entry.path];
          }
          paint();
        }

        function render() {
          list.textContent = '';
          selected = [];
          up.disabled = !current.parent;
          (current.entries || []).filter(shown).forEach(function (entry) {
            var item = el('div', 'entry', {
              padding: '4px 10px', borderRadius: '4px', cursor: 'default', userSelect: 'none', whiteSpace: 'nowrap',
              overflow: 'hidden', textOverflow: 'ellipsis'
            },
              entry.isDirectory ? entry.name + '/' : entry.name);
            item.setAttribute('role', 'option');
            item.setAttribute('data-name', entry.name);
            item.setAttribute('data-path', entry.path);
            item.setAttribute('data-kind', entry.isDirectory ? 'directory' : 'file');
            item.addEventListener('click', function () {
              if (entry.isDirectory && !directory) { load(entry.path).catch(show); return; }
              if (!entry.isDirectory && nameInput) { nameInput.value = entry.name; return; }
              choose(entry);
            });
            item.addEventListener('dblclick', function () {
              if (entry.isDirectory) load(entry.path).catch(show);
              else if (!nameInput) done(multiple ? [entry.path] : entry.path);
            });
            list.appendChild(item);
          });
        }

        function show(message) { error.textContent = messageOf(message); }

        // Listings can answer out of order: only the latest one asked for is shown, and it leaves a
        // folder the user typed meanwhile in the field.
        var loads = 0;
        var typed = false;
        pathInput.addEventListener('input', function () { typed = true; });

        function load(path) {
          var mine = ++loads;
          typed = false;
          return send('plugin:dialog|browse', { path: path, directoriesOnly: directory }).then(function (answer) {
            if (mine !== loads) return;
            current = answer;
            if (!typed) pathInput.value = answer.path;
            error.textContent = '';
            render();
          }, function (failure) {
            if (mine === loads) throw failure;
          });
        }

        function accept() {
          if (!current) return;
          if (nameInput) {
            var name = nameInput.value;
            if (!name || name.indexOf('/') >= 0 || name === '.' || name === '..') { show('Enter a file name'); return; }
            done(joinPath(current.path, name));
          } else if (directory) {
            var folders = selected.length ? selected.slice() : [current.path];
            done(multiple ? folders : folders[0]);
          } else if (!selected.length) {
            show('Choose a file');
          } else {
            done(multiple ? selected.slice() : selected[0]);
          }
        }

        up.addEventListener('click', function () { if (current && current.parent) load(current.parent).catch(show); });
        go.addEventListener('click', function () { load(pathInput.value).catch(show); });
        cancel.addEventListener('click', function () { done(null); });
        ok.addEventListener('click', accept);
        onKeys(f, function (ev) {
          if (ev.target === pathInput) load(pathInput.value).catch(show); else accept();
        }, function () { done(null); });

        // A default path may name a folder, or (for save) a file whose folder is then shown.
        var start = o.defaultPath === undefined || o.defaultPath === null ? null : String(o.defaultPath);
        load(start).catch(function (first) {
          if (start === null) { show(first); return; }
          var trimmed = start.replace(/\/+$/, '');
          var cut = trimmed.lastIndexOf('/');
          var dir = cut > 0 ? trimmed.slice(0, cut) : cut === 0 ? '/' : null;
          if (nameInput) nameInput.value = trimmed.slice(cut + 1);
          return load(dir).catch(function () { return load(null); }).catch(show);
        });
        (nameInput || pathInput).focus();
      });
    };
  }

  local['plugin:dialog|open'] = one(browseDialog('open'));
  local['plugin:dialog|save'] = one(browseDialog('save'));
  local['plugin:dialog|message'] = one(messageDialog('message'));
  local['plugin:dialog|ask'] = one(messageDialog('ask'));
  local['plugin:dialog|confirm'] = one(messageDialog('confirm'));

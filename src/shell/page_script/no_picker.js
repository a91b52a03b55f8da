
  // Window mode has native dialogs: no call is answered in the page.
  var local = Object.create(null);

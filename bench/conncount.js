// Loaded into the benchmark's store (node --require) to count, exactly and
// without a hop in between, what each client does to the server: the TCP
// connections it accepts, the TLS handshakes it completes (and how many of
// them resumed a session), and the most connections open at the same time.
//
// bench/run asks for the counts with SIGUSR2: they are written as JSON to
// $BENCH_COUNT_FILE (through a temporary file and a rename, so the reader
// never sees half of it), and the peak starts again from the connections
// open at that moment, so each reading's peak covers the time since the last.
//
// Node runs this on the server's one event-loop thread; nothing here is
// shared with another thread.
'use strict';

const fs = require('fs');
const net = require('net');

const out = process.env.BENCH_COUNT_FILE;
const c = { accepted: 0, handshakes: 0, resumed: 0, open: 0, peak: 0 };

// Every server (http, https) inherits net.Server's emit: 'connection' comes
// with the accepted TCP socket, 'secureConnection' after a completed
// handshake.
const emit = net.Server.prototype.emit;
net.Server.prototype.emit = function (event, socket, ...rest) {
  if (event === 'connection') {
    c.accepted++;
    c.open++;
    if (c.open > c.peak) c.peak = c.open;
    socket.once('close', () => {
      c.open--;
    });
  } else if (event === 'secureConnection') {
    c.handshakes++;
    if (socket.isSessionReused()) c.resumed++;
  }
  return emit.call(this, event, socket, ...rest);
};

process.on('SIGUSR2', () => {
  fs.writeFileSync(out + '.tmp', JSON.stringify(c));
  fs.renameSync(out + '.tmp', out);
  c.peak = c.open;
});

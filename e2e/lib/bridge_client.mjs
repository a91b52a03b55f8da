// A bare WebSocket client of the serve bridge, for benchmarks that time a command without a page:
// one connection, text frames only, calls answered in order of their ids.
import { randomBytes } from 'node:crypto'
import { connect } from 'node:net'

/** Connects to a server from startServe; answers { call(cmd, args) → ok value, close() }. */
export function bridgeClient(server) {
  return new Promise((resolve, reject) => {
    const socket = connect(server.port, '127.0.0.1')
    const key = randomBytes(16).toString('base64')
    let buffer = Buffer.alloc(0)
    let open = false
    let parts = []
    let nextId = 1
    const waiting = new Map()
    socket.on('error', reject)
    socket.on('connect', () => {
      socket.write(
        `GET /bridge HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nOrigin: ${server.origin.replace(/\/$/, '')}\r\n` +
          `Authorization: Bearer ${server.token}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
          `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
      )
    })
    const frames = () => {
      for (;;) {
        if (buffer.length < 2) return
        const fin = buffer[0] & 0x80
        const op = buffer[0] & 0x0f
        let length = buffer[1] & 0x7f
        let at = 2
        if (length === 126) {
          if (buffer.length < 4) return
          length = buffer.readUInt16BE(2)
          at = 4
        } else if (length === 127) {
          if (buffer.length < 10) return
          length = Number(buffer.readBigUInt64BE(2))
          at = 10
        }
        if (buffer.length < at + length) {
          need = at + length
          return
        }
        need = 2
        const payload = buffer.subarray(at, at + length)
        buffer = buffer.subarray(at + length)
        if (op === 0x9) socket.write(frame(0xa, payload))
        if (op !== 0x1 && op !== 0x0) continue
        parts.push(payload)
        if (!fin) continue
        const text = Buffer.concat(parts).toString('utf8')
        parts = []
        const message = JSON.parse(text)
        const call = waiting.get(message.id)
        if (!call) continue
        waiting.delete(message.id)
        if ('err' in message) call.reject(new Error(String(message.err)))
        else call.resolve({ value: message.ok, bytes: text.length })
      }
    }
    // Chunks gather until the frame at the front is whole: joining on every chunk would copy a
    // large answer over and over.
    let pending = []
    let pendingBytes = 0
    let need = 2
    socket.on('data', (chunk) => {
      pending.push(chunk)
      pendingBytes += chunk.length
      if (open && buffer.length + pendingBytes < need) return
      buffer = Buffer.concat([buffer, ...pending])
      pending = []
      pendingBytes = 0
      if (!open) {
        const end = buffer.indexOf('\r\n\r\n')
        if (end < 0) return
        const head = buffer.subarray(0, end).toString()
        if (!head.startsWith('HTTP/1.1 101')) return reject(new Error(`no upgrade: ${head.split('\r\n')[0]}`))
        buffer = buffer.subarray(end + 4)
        open = true
        resolve({
          /** Answers { value, bytes } (the answer's frame length). */
          call(cmd, args = {}) {
            const id = nextId++
            return new Promise((ok, fail) => {
              waiting.set(id, { resolve: ok, reject: fail })
              socket.write(frame(0x1, Buffer.from(JSON.stringify({ id, cmd, args }))))
            })
          },
          close: () => socket.destroy(),
        })
      }
      frames()
    })
  })
}

// A client's frame, masked as the protocol asks.
function frame(op, payload) {
  const mask = randomBytes(4)
  const head = payload.length < 126 ? Buffer.from([0x80 | op, 0x80 | payload.length]) : payload.length < 65536 ? Buffer.alloc(4) : Buffer.alloc(10)
  if (payload.length >= 126) {
    head[0] = 0x80 | op
    if (payload.length < 65536) {
      head[1] = 0x80 | 126
      head.writeUInt16BE(payload.length, 2)
    } else {
      head[1] = 0x80 | 127
      head.writeBigUInt64BE(BigInt(payload.length), 2)
    }
  }
  const body = Buffer.alloc(payload.length)
  for (let i = 0; i < payload.length; i++) body[i] = payload[i] ^ mask[i & 3]
  return Buffer.concat([head, mask, body])
}

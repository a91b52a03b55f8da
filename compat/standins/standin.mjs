// Local stand-ins of the model APIs the real agent CLIs call, on 127.0.0.1: Anthropic's Messages
// API, OpenAI's Responses API and OpenAI-style chat completions, all streamed the way the
// providers stream them. What they answer follows from the request alone, so a CLI can be driven
// by its prompt:
//   - a key of "bad-key" (x-api-key or Bearer)           -> 401, the provider's error body
//   - a model whose name contains "unknown"             -> 404 model not found
//   - the latest user turn asks for a tool (TOOLS below)  -> thinking, then the CLI's own tool
//       calls one by one (each after the previous one's result), then "Wrote the file." for a
//       created file, else "Done."
//   - the latest user turn says "wait for stop"         -> thinking, then nothing until the CLI
//       hangs up (a turn the user stops)
//   - anything else                                     -> thinking, then
//       "Stand-in reply <n>: <first words of the prompt>", n = the user turns the request carries
// Every request is recorded (method, path, headers without keys, body, a fingerprint of the key),
// so a test can check that a follow-up carried the earlier turns, an image or a file's text
// reached the model, the model asked for is the one used and whose key was sent.
//
// As a program: `node standin.mjs [--port N] [--log FILE]` prints "standin listening on <url>" and
// appends each request to FILE as one JSON line.
import { createHash } from 'node:crypto'
import { appendFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { pathToFileURL } from 'node:url'

export const WRITTEN_CONTENT = 'written through the stand-in\n'
export const EDITED_FROM = '# shop'
export const EDITED_TO = '# shop, edited through the stand-in'

/**
 * What a prompt asks for: each kind is the tool calls in order (`read` before `edit`: claude and
 * opencode refuse to edit a file they have not read; codex has no read tool and patches at once).
 */
const TOOLS = [
  { kind: 'create', pattern: /\bcreate the file ([\w./-]+)/i, steps: ['write'], done: 'Wrote the file.' },
  { kind: 'edit', pattern: /\bedit the file ([\w./-]+)/i, steps: ['read', 'edit'], done: 'Done.' },
  { kind: 'read', pattern: /\bread the file ([\w./-]+)/i, steps: ['read'], done: 'Done.' },
  { kind: 'run', pattern: /\brun the command `([^`]+)`/i, steps: ['bash'], done: 'Done.' },
]

/** A short fingerprint of an API key: a test can tell whose key arrived; no key is kept. */
export const keyFingerprint = (key) => (key ? createHash('sha256').update(key).digest('hex').slice(0, 12) : null)

const sse = (res) => {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' })
  return {
    event(name, data) {
      res.write(`event: ${name}\ndata: ${JSON.stringify(data)}\n\n`)
    },
    data(data) {
      res.write(`data: ${typeof data === 'string' ? data : JSON.stringify(data)}\n\n`)
    },
    end: () => res.end(),
  }
}

const json = (res, status, body) => {
  res.writeHead(status, { 'content-type': 'application/json' })
  res.end(JSON.stringify(body))
}

/** Cuts a string into a few pieces, so every answer arrives as several deltas. */
const pieces = (text, size = 12) => {
  const out = []
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size))
  return out.length ? out : ['']
}

const textOf = (content) => {
  if (typeof content === 'string') return content
  if (!Array.isArray(content)) return ''
  return content
    .map((c) => (typeof c === 'string' ? c : c.type === 'text' || c.type === 'input_text' || c.type === 'output_text' ? c.text : ''))
    .join('\n')
}

/** The working folder the CLI told the model about (system prompt or environment context). */
const cwdIn = (text) => {
  const m = /<cwd>([^<]+)<\/cwd>/.exec(text) ?? /Primary working directory: (\S+)/.exec(text) ?? /Working directory: (\S+)/.exec(text) ?? /"cwd":\s*"([^"]+)"/.exec(text)
  return m ? m[1].trim() : null
}

const absolute = (cwd, name) => (name.startsWith('/') || !cwd ? name : `${cwd.replace(/\/$/, '')}/${name}`)

const keyOf = (headers) => {
  const bearer = /^Bearer\s+(.+)$/i.exec(headers.authorization ?? '')
  return headers['x-api-key'] ?? (bearer ? bearer[1] : null)
}

/**
 * What to answer, from the turns as plain records: [{ role: 'user'|'assistant'|'tool', text }].
 * Background calls (titles, summaries) carry no tools and get plain text.
 */
function plan(turns, cwd, { noRead = false } = {}) {
  const userTurns = turns.filter((t) => t.role === 'user' && t.text.trim() && !t.context)
  const asked = turns.findLastIndex((t) => t.role === 'user' && t.text.trim() && !t.context)
  const prompt = userTurns.at(-1)?.text ?? ''
  // The tool results since the prompt tell how far its steps have come.
  const done = turns.slice(asked + 1).filter((t) => t.role === 'tool').length
  for (const tool of TOOLS) {
    const m = tool.pattern.exec(prompt)
    if (!m) continue
    const steps = noRead && tool.kind === 'edit' ? ['edit'] : tool.steps
    if (done >= steps.length) return { thinking: `The ${tool.kind} is done; saying so.`, text: tool.done }
    const step = steps[done]
    const target = { name: m[1], path: absolute(cwd, m[1]) }
    return { thinking: `The user wants ${m[1]}; a ${step} step.`, step, target, write: step === 'write' ? target : undefined }
  }
  if (/\bwait for stop\b/i.test(prompt) && turns.at(-1)?.role !== 'tool') return { thinking: 'Waiting to be stopped.', hang: true }
  const words = prompt.replace(/\s+/g, ' ').trim().split(' ').slice(0, 8).join(' ')
  return { thinking: 'A plain question; answering it.', text: `Stand-in reply ${userTurns.length}: ${words}` }
}

// ---------------------------------------------------------------- Anthropic Messages API

function anthropicTurns(body) {
  const turns = []
  for (const m of body.messages ?? []) {
    // claude sends its environment as a system message after the user's turn.
    if (m.role !== 'user' && m.role !== 'assistant') continue
    const blocks = typeof m.content === 'string' ? [{ type: 'text', text: m.content }] : (m.content ?? [])
    if (blocks.some((b) => b.type === 'tool_result')) turns.push({ role: 'tool', text: '' })
    const text = blocks
      .filter((b) => b.type === 'text')
      .map((b) => b.text)
      .filter((t) => !t.startsWith('<system-reminder>'))
      .join('\n')
    if (text || !blocks.some((b) => b.type === 'tool_result')) turns.push({ role: m.role, text })
  }
  // A tool result followed only by reminders still means "the tool ran".
  return turns
}

function anthropicCall(step, target) {
  if (step === 'write') return { name: 'Write', input: { file_path: target.path, content: WRITTEN_CONTENT } }
  if (step === 'read') return { name: 'Read', input: { file_path: target.path } }
  if (step === 'edit') return { name: 'Edit', input: { file_path: target.path, old_string: EDITED_FROM, new_string: EDITED_TO } }
  return { name: 'Bash', input: { command: target.name, description: 'Runs the command the user gave' } }
}

/** Holds a streamed answer open after `start` until the client hangs up (or two minutes pass). */
function hang(res, start) {
  start()
  const timer = setTimeout(() => res.end(), 120_000)
  res.on('close', () => clearTimeout(timer))
}

function anthropic(req, res, body) {
  const key = keyOf(req.headers)
  if (key === 'bad-key') {
    return json(res, 401, { type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } })
  }
  if (String(body.model ?? '').includes('unknown')) {
    return json(res, 404, { type: 'error', error: { type: 'not_found_error', message: `model: ${body.model}` } })
  }
  const system = typeof body.system === 'string' ? body.system : textOf(body.system ?? [])
  const context = [system, ...(body.messages ?? []).map((m) => textOf(m.content))].join('\n')
  const tools = (body.tools ?? []).map((t) => t.name)
  const p = plan(anthropicTurns(body), cwdIn(context))
  const id = `msg_standin_${Date.now().toString(36)}`
  const blocks = []
  if (body.thinking?.type === 'enabled' || body.thinking?.type === 'adaptive' || tools.length) {
    blocks.push({ type: 'thinking', thinking: p.thinking, signature: 'standin-signature' })
  }
  let stop = 'end_turn'
  const call = p.step ? anthropicCall(p.step, p.target) : null
  if (call && tools.includes(call.name)) {
    blocks.push({ type: 'tool_use', id: `toolu_standin_${Date.now().toString(36)}`, ...call })
    stop = 'tool_use'
  } else if (!p.hang) {
    blocks.push({ type: 'text', text: p.text ?? `I would ${p.step} ${p.target?.name}, but I have no tool for it.` })
  }
  const usage = { input_tokens: 42, output_tokens: 17, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 }
  if (!body.stream) {
    return json(res, 200, { id, type: 'message', role: 'assistant', model: body.model, content: blocks, stop_reason: stop, stop_sequence: null, usage })
  }
  const s = sse(res)
  if (p.hang) return hang(res, () => s.event('message_start', { type: 'message_start', message: { id, type: 'message', role: 'assistant', model: body.model, content: [], stop_reason: null, stop_sequence: null, usage } }))
  s.event('message_start', {
    type: 'message_start',
    message: { id, type: 'message', role: 'assistant', model: body.model, content: [], stop_reason: null, stop_sequence: null, usage: { ...usage, output_tokens: 1 } },
  })
  blocks.forEach((b, index) => {
    if (b.type === 'thinking') {
      s.event('content_block_start', { type: 'content_block_start', index, content_block: { type: 'thinking', thinking: '', signature: '' } })
      for (const t of pieces(b.thinking)) s.event('content_block_delta', { type: 'content_block_delta', index, delta: { type: 'thinking_delta', thinking: t } })
      s.event('content_block_delta', { type: 'content_block_delta', index, delta: { type: 'signature_delta', signature: b.signature } })
    } else if (b.type === 'text') {
      s.event('content_block_start', { type: 'content_block_start', index, content_block: { type: 'text', text: '' } })
      for (const t of pieces(b.text)) s.event('content_block_delta', { type: 'content_block_delta', index, delta: { type: 'text_delta', text: t } })
    } else {
      s.event('content_block_start', { type: 'content_block_start', index, content_block: { type: 'tool_use', id: b.id, name: b.name, input: {} } })
      for (const t of pieces(JSON.stringify(b.input), 20)) {
        s.event('content_block_delta', { type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json: t } })
      }
    }
    s.event('content_block_stop', { type: 'content_block_stop', index })
  })
  s.event('message_delta', { type: 'message_delta', delta: { stop_reason: stop, stop_sequence: null }, usage: { output_tokens: usage.output_tokens } })
  s.event('message_stop', { type: 'message_stop' })
  s.end()
}

// ---------------------------------------------------------------- OpenAI Responses API

function responsesTurns(body) {
  const input = typeof body.input === 'string' ? [{ type: 'message', role: 'user', content: body.input }] : (body.input ?? [])
  const turns = []
  for (const item of input) {
    if (item.type === 'function_call_output' || item.type === 'custom_tool_call_output' || item.type === 'local_shell_call_output') {
      turns.push({ role: 'tool', text: '' })
    } else if ((item.type ?? 'message') === 'message' && (item.role === 'user' || item.role === 'assistant')) {
      const text = textOf(item.content)
      // codex sends its instructions and environment as user messages wrapped in tags.
      const context = /^\s*<(environment_context|user_instructions|permissions|INSTRUCTIONS|[a-z_]+_instructions)\b/.test(text) || /^# AGENTS\.md/.test(text)
      turns.push({ role: item.role, text, context })
    }
  }
  return turns
}

const toolNameOf = (t) => t.name ?? t.function?.name

function responses(req, res, body) {
  const key = keyOf(req.headers)
  if (key === 'bad-key') {
    return json(res, 401, { error: { message: 'Incorrect API key provided: bad-key.', type: 'invalid_request_error', param: null, code: 'invalid_api_key' } })
  }
  if (String(body.model ?? '').includes('unknown')) {
    return json(res, 404, {
      error: { message: `The model \`${body.model}\` does not exist or you do not have access to it.`, type: 'invalid_request_error', param: null, code: 'model_not_found' },
    })
  }
  const allText = [body.instructions ?? '', ...(Array.isArray(body.input) ? body.input.map((i) => textOf(i.content)) : [])].join('\n')
  // codex has no read tool: it patches a file without reading it first, and reads with its shell.
  const p = plan(responsesTurns(body), cwdIn(allText), { noRead: true })
  const tools = body.tools ?? []
  const stamp = Date.now().toString(36)
  const output = [{ id: `rs_${stamp}`, type: 'reasoning', summary: [{ type: 'summary_text', text: p.thinking }] }]
  if (p.step) {
    const patch =
      p.step === 'edit'
        ? `*** Begin Patch\n*** Update File: ${p.target.name}\n@@\n-${EDITED_FROM}\n+${EDITED_TO}\n*** End Patch\n`
        : `*** Begin Patch\n*** Add File: ${p.target.name}\n+${WRITTEN_CONTENT.trimEnd()}\n*** End Patch\n`
    const applyPatch = tools.find((t) => toolNameOf(t) === 'apply_patch')
    const shell = tools.find((t) => ['exec_command', 'shell', 'shell_command'].includes(toolNameOf(t)))
    const script =
      p.step === 'bash' ? p.target.name : p.step === 'read' ? `cat ${p.target.name}` : `printf '%s\\n' '${WRITTEN_CONTENT.trimEnd()}' > ${p.target.name}`
    const viaShell = p.step === 'bash' || p.step === 'read' || !applyPatch
    if (!viaShell && applyPatch.type === 'custom') {
      output.push({ id: `ctc_${stamp}`, type: 'custom_tool_call', status: 'completed', call_id: `call_${stamp}`, name: 'apply_patch', input: patch })
    } else if (!viaShell) {
      output.push({ id: `fc_${stamp}`, type: 'function_call', status: 'completed', call_id: `call_${stamp}`, name: 'apply_patch', arguments: JSON.stringify({ input: patch }) })
    } else if (shell) {
      const name = toolNameOf(shell)
      const args = name === 'shell' ? { command: ['bash', '-lc', script] } : name === 'exec_command' ? { cmd: script } : { command: script }
      output.push({ id: `fc_${stamp}`, type: 'function_call', status: 'completed', call_id: `call_${stamp}`, name, arguments: JSON.stringify(args) })
    } else {
      output.push(message(stamp, `I would ${p.step} ${p.target.name}, but I have no tool for it.`))
    }
  } else if (!p.hang) {
    output.push(message(stamp, p.text))
  }
  const response = {
    id: `resp_${stamp}`,
    object: 'response',
    created_at: Math.floor(Date.now() / 1000),
    status: 'completed',
    model: body.model,
    output,
    usage: { input_tokens: 42, input_tokens_details: { cached_tokens: 0 }, output_tokens: 17, output_tokens_details: { reasoning_tokens: 5 }, total_tokens: 59 },
  }
  if (!body.stream) return json(res, 200, response)
  const s = sse(res)
  let seq = 0
  const ev = (type, data) => s.event(type, { type, sequence_number: seq++, ...data })
  if (p.hang) return hang(res, () => ev('response.created', { response: { ...response, status: 'in_progress', output: [], usage: null } }))
  ev('response.created', { response: { ...response, status: 'in_progress', output: [], usage: null } })
  ev('response.in_progress', { response: { ...response, status: 'in_progress', output: [], usage: null } })
  output.forEach((item, output_index) => {
    if (item.type === 'reasoning') {
      ev('response.output_item.added', { output_index, item: { ...item, summary: [] } })
      ev('response.reasoning_summary_part.added', { item_id: item.id, output_index, summary_index: 0, part: { type: 'summary_text', text: '' } })
      for (const d of pieces(p.thinking)) ev('response.reasoning_summary_text.delta', { item_id: item.id, output_index, summary_index: 0, delta: d })
      ev('response.reasoning_summary_text.done', { item_id: item.id, output_index, summary_index: 0, text: p.thinking })
      ev('response.reasoning_summary_part.done', { item_id: item.id, output_index, summary_index: 0, part: { type: 'summary_text', text: p.thinking } })
    } else if (item.type === 'message') {
      const text = item.content[0].text
      ev('response.output_item.added', { output_index, item: { ...item, status: 'in_progress', content: [] } })
      ev('response.content_part.added', { item_id: item.id, output_index, content_index: 0, part: { type: 'output_text', text: '', annotations: [] } })
      for (const d of pieces(text)) ev('response.output_text.delta', { item_id: item.id, output_index, content_index: 0, delta: d })
      ev('response.output_text.done', { item_id: item.id, output_index, content_index: 0, text })
      ev('response.content_part.done', { item_id: item.id, output_index, content_index: 0, part: item.content[0] })
    } else if (item.type === 'function_call') {
      ev('response.output_item.added', { output_index, item: { ...item, status: 'in_progress', arguments: '' } })
      for (const d of pieces(item.arguments, 20)) ev('response.function_call_arguments.delta', { item_id: item.id, output_index, delta: d })
      ev('response.function_call_arguments.done', { item_id: item.id, output_index, arguments: item.arguments })
    } else if (item.type === 'custom_tool_call') {
      ev('response.output_item.added', { output_index, item: { ...item, status: 'in_progress', input: '' } })
      for (const d of pieces(item.input, 20)) ev('response.custom_tool_call_input.delta', { item_id: item.id, output_index, delta: d })
      ev('response.custom_tool_call_input.done', { item_id: item.id, output_index, input: item.input })
    }
    ev('response.output_item.done', { output_index, item })
  })
  ev('response.completed', { response })
  s.end()
}

const message = (stamp, text) => ({
  id: `msg_${stamp}`,
  type: 'message',
  status: 'completed',
  role: 'assistant',
  content: [{ type: 'output_text', text, annotations: [] }],
})

// ---------------------------------------------------------------- chat completions

function chatTurns(body) {
  return (body.messages ?? [])
    .filter((m) => m.role !== 'system')
    .map((m) => ({ role: m.role === 'tool' ? 'tool' : m.role, text: textOf(m.content ?? '') }))
}

function chatCall(step, target) {
  if (step === 'write') return { name: 'write', input: { filePath: target.path, content: WRITTEN_CONTENT } }
  if (step === 'read') return { name: 'read', input: { filePath: target.path } }
  if (step === 'edit') return { name: 'edit', input: { filePath: target.path, oldString: EDITED_FROM, newString: EDITED_TO } }
  return { name: 'bash', input: { command: target.name, description: 'Runs the command the user gave' } }
}

function chat(req, res, body) {
  const key = keyOf(req.headers)
  if (key === 'bad-key') {
    return json(res, 401, { error: { message: 'Incorrect API key provided: bad-key.', type: 'invalid_request_error', param: null, code: 'invalid_api_key' } })
  }
  if (String(body.model ?? '').includes('unknown')) {
    return json(res, 404, {
      error: { message: `The model \`${body.model}\` does not exist or you do not have access to it.`, type: 'invalid_request_error', param: null, code: 'model_not_found' },
    })
  }
  const system = (body.messages ?? []).filter((m) => m.role === 'system').map((m) => textOf(m.content)).join('\n')
  const p = plan(chatTurns(body), cwdIn(system))
  const tools = (body.tools ?? []).map(toolNameOf)
  const stamp = Date.now().toString(36)
  const wanted = p.step ? chatCall(p.step, p.target) : null
  const call = wanted && tools.includes(wanted.name) ? { id: `call_${stamp}`, type: 'function', function: { name: wanted.name, arguments: JSON.stringify(wanted.input) } } : null
  const text = call ? null : (p.text ?? `I would ${p.step} ${p.target?.name}, but I have no tool for it.`)
  const finish = call ? 'tool_calls' : 'stop'
  const usage = { prompt_tokens: 42, completion_tokens: 17, total_tokens: 59 }
  const base = { id: `chatcmpl-${stamp}`, created: Math.floor(Date.now() / 1000), model: body.model }
  if (!body.stream) {
    return json(res, 200, {
      ...base,
      object: 'chat.completion',
      choices: [{ index: 0, message: { role: 'assistant', content: text, reasoning_content: p.thinking, ...(call ? { tool_calls: [call] } : {}) }, finish_reason: finish }],
      usage,
    })
  }
  const s = sse(res)
  const chunk = (delta, finish_reason = null, extra = {}) => s.data({ ...base, object: 'chat.completion.chunk', choices: [{ index: 0, delta, finish_reason }], ...extra })
  if (p.hang) return hang(res, () => chunk({ role: 'assistant', content: '' }))
  chunk({ role: 'assistant', content: '' })
  for (const t of pieces(p.thinking)) chunk({ reasoning_content: t })
  if (call) {
    chunk({ tool_calls: [{ index: 0, id: call.id, type: 'function', function: { name: call.function.name, arguments: '' } }] })
    for (const a of pieces(call.function.arguments, 20)) chunk({ tool_calls: [{ index: 0, function: { arguments: a } }] })
  } else {
    for (const t of pieces(text)) chunk({ content: t })
  }
  chunk({}, finish)
  s.data({ ...base, object: 'chat.completion.chunk', choices: [], usage })
  s.data('[DONE]')
  s.end()
}

// ---------------------------------------------------------------- the server

const MODELS = ['claude-sonnet-4-5', 'claude-haiku-4-5', 'gpt-5.1-codex', 'gpt-5.1', 'standin-chat']

function redacted(headers) {
  const out = {}
  for (const [k, v] of Object.entries(headers)) {
    out[k] = /^(authorization|x-api-key|cookie)$/i.test(k) ? '<set>' : v
  }
  return out
}

/**
 * Starts the stand-ins on 127.0.0.1. Answers { url, port, requests, clear, close }: `url` is the
 * origin (no trailing slash); `requests()` every request so far, oldest first, as
 * { method, path, headers, body, key, keyFingerprint } where `key` is "bad-key", "other" or null
 * and `keyFingerprint` that of `keyFingerprint()` (no key kept).
 */
export async function startStandin({ port = 0, log } = {}) {
  let seen = []
  const server = createServer((req, res) => {
    const chunks = []
    req.on('data', (c) => chunks.push(c))
    req.on('end', () => {
      const raw = Buffer.concat(chunks).toString('utf8')
      let body = null
      try {
        body = raw ? JSON.parse(raw) : null
      } catch {
        body = raw
      }
      const key = keyOf(req.headers)
      const path = req.url.split('?')[0]
      const record = {
        method: req.method,
        path: req.url,
        headers: redacted(req.headers),
        body,
        key: key === 'bad-key' ? 'bad-key' : key ? 'other' : null,
        keyFingerprint: keyFingerprint(key),
      }
      seen.push(record)
      if (log) appendFileSync(log, JSON.stringify(record) + '\n')
      try {
        if (req.method === 'POST' && /\/messages\/count_tokens$/.test(path)) return json(res, 200, { input_tokens: 42 })
        if (req.method === 'POST' && /\/messages$/.test(path)) return anthropic(req, res, body ?? {})
        if (req.method === 'POST' && /\/responses$/.test(path)) return responses(req, res, body ?? {})
        if (req.method === 'POST' && /\/chat\/completions$/.test(path)) return chat(req, res, body ?? {})
        if (req.method === 'GET' && /\/models$/.test(path)) {
          return json(res, 200, { object: 'list', data: MODELS.map((id) => ({ id, object: 'model', created: 0, owned_by: 'standin', type: 'model', display_name: id })), models: [] })
        }
        json(res, 404, { error: { type: 'not_found_error', message: `no stand-in for ${req.method} ${path}` } })
      } catch (error) {
        json(res, 500, { error: { type: 'api_error', message: String(error?.stack ?? error) } })
      }
    })
  })
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve))
  const bound = server.address().port
  return {
    url: `http://127.0.0.1:${bound}`,
    port: bound,
    requests: () => seen.slice(),
    clear: () => {
      seen = []
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.()
        server.close(() => resolve())
      }),
  }
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const arg = (name) => {
    const i = process.argv.indexOf(name)
    return i > 0 ? process.argv[i + 1] : undefined
  }
  const s = await startStandin({ port: Number(arg('--port') ?? 0), log: arg('--log') })
  console.log(`standin listening on ${s.url}`)
}

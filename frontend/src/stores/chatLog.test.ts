import { describe, expect, it } from 'vitest'
import type { RowCursor } from '../shell/db/chatMessageTable'
import type { ChatMessage } from '../shell/db/workstreamMessages'
import { createChatLog, KEEP_HIDDEN, PAGE_ROWS, type ChatRows } from './chatLog'

/** A table in memory with the real one's order (made time, then row id) and its pages. */
function table() {
  const rows: (ChatMessage & { owner: string; rowId: number; createdAt: number })[] = []
  const before = (r: { createdAt: number; rowId: number }, c: RowCursor) =>
    r.createdAt < c.createdAt || (r.createdAt === c.createdAt && r.rowId < c.rowId)
  const ofOwner = (owner: string) =>
    rows.filter((r) => r.owner === owner).sort((a, b) => a.createdAt - b.createdAt || a.rowId - b.rowId)
  const copy = ({ owner: _, ...message }: (typeof rows)[number]): ChatMessage => ({ ...message })
  const chatRows: ChatRows = {
    insert: async (owner, message, createdAt) => {
      const rowId = rows.length + 1
      rows.push({ ...message, owner, rowId, createdAt })
      return rowId
    },
    update: async (rowId, content) => {
      rows[rowId - 1]!.content = content
    },
    list: async (owner) => ofOwner(owner).map(copy),
    page: async (owner, limit, cursor) => {
      const all = ofOwner(owner).filter((r) => !cursor || before(r, cursor))
      return all.slice(Math.max(0, all.length - limit)).map(copy)
    },
  }
  const contents = (owner: string) => ofOwner(owner).map((r) => r.content)
  return { chatRows, rows, contents }
}

const log = (rows: ChatRows) => createChatLog(rows, { persistTag: '[t]', loadTag: '[t]' })
const contents = (list: ChatMessage[]) => list.map((m) => m.content)

async function storedChat(t: ReturnType<typeof table>, owner: string, count: number) {
  for (let i = 0; i < count; i++)
    await t.chatRows.insert(owner, { type: i % 2 ? 'tool' : 'status', content: `m${i}` }, i + 1)
}

async function pageBackToStart(chat: ReturnType<typeof log>, id: string) {
  let pages = 0
  while (chat.hasOlder(id) && pages++ < 100) await chat.loadOlder(id)
}

describe('a chat kept as a window of its rows', () => {
  it('starts with its newest page and pages back to every row, in order, once each', async () => {
    const t = table()
    await storedChat(t, 'w', 2 * PAGE_ROWS + 30)
    const chat = log(t.chatRows)
    chat.setShown('w')
    await chat.loadMessages('w')
    expect(chat.messagesOf('w')).toHaveLength(PAGE_ROWS)
    expect(chat.messagesOf('w').at(-1)!.content).toBe(`m${2 * PAGE_ROWS + 29}`)
    expect(chat.hasOlder('w')).toBe(true)
    await pageBackToStart(chat, 'w')
    expect(chat.hasOlder('w')).toBe(false)
    expect(contents(chat.messagesOf('w'))).toEqual(t.contents('w'))
    expect(await chat.loadOlder('w')).toBe(0)
  })

  it('a chat that is not on screen keeps only its newest messages, and shown again pages back to all it wrote', async () => {
    const t = table()
    const chat = log(t.chatRows)
    chat.startEmpty('hidden')
    chat.setShown('other')
    for (let i = 0; i < 3 * KEEP_HIDDEN; i++) {
      chat.addMessage('hidden', { type: 'tool', content: `call ${i}`, toolName: 'Read' })
      chat.appendText('hidden', `reply ${i} `)
      chat.appendText('hidden', 'more')
      await chat.flush('hidden')
    }
    expect(chat.messagesOf('hidden').length).toBeLessThanOrEqual(KEEP_HIDDEN + 50)
    expect(chat.messagesOf('hidden').at(-1)!.content).toBe(`reply ${3 * KEEP_HIDDEN - 1} more`)
    expect(chat.hasOlder('hidden')).toBe(true)

    chat.setShown('hidden')
    await pageBackToStart(chat, 'hidden')
    expect(contents(chat.messagesOf('hidden'))).toEqual(t.contents('hidden'))
    expect(t.contents('hidden')).toHaveLength(6 * KEEP_HIDDEN)
    // Left again, it is cut back to its window; what it had read stays in its rows.
    chat.setShown('other')
    expect(chat.messagesOf('hidden')).toHaveLength(KEEP_HIDDEN)
    expect(chat.messagesOf('hidden').at(-1)!.content).toBe(`reply ${3 * KEEP_HIDDEN - 1} more`)
  })

  it('the chat on screen is cut back as it grows while it follows its newest message, and keeps what it reads while scrolled back', async () => {
    const t = table()
    const chat = log(t.chatRows)
    chat.startEmpty('w')
    chat.setShown('w')
    const run = async (from: number, count: number) => {
      for (let i = from; i < from + count; i++) {
        chat.addMessage('w', { type: 'tool', content: `call ${i}`, toolName: 'Read' })
        chat.appendText('w', `reply ${i}`)
        await chat.flush('w')
      }
    }
    // An agent looping on the chat in view: the page holds a window, the rows hold all.
    await run(0, 2 * KEEP_HIDDEN)
    expect(chat.messagesOf('w').length).toBeLessThanOrEqual(KEEP_HIDDEN + 50)
    expect(chat.messagesOf('w').at(-1)!.content).toBe(`reply ${2 * KEEP_HIDDEN - 1}`)
    // Scrolled back, it pages to the first row and keeps every page while more arrives.
    chat.setScrolledBack('w', true)
    await pageBackToStart(chat, 'w')
    await run(2 * KEEP_HIDDEN, 10)
    expect(contents(chat.messagesOf('w'))).toEqual(t.contents('w'))
    // A chat not on screen is not the one scrolled back.
    chat.setScrolledBack('other', false)
    expect(chat.messagesOf('w')).toHaveLength(t.contents('w').length)
    // Back at the end, it is cut back to its window at once.
    chat.setScrolledBack('w', false)
    expect(chat.messagesOf('w')).toHaveLength(KEEP_HIDDEN)
    expect(chat.messagesOf('w').at(-1)!.content).toBe(`reply ${2 * KEEP_HIDDEN + 9}`)
    await pageBackToStart(chat, 'w')
    expect(contents(chat.messagesOf('w'))).toEqual(t.contents('w'))
  })

  it('a chat that got messages before it was read reaches its stored rows as older pages', async () => {
    const t = table()
    await storedChat(t, 'w', 30)
    const chat = log(t.chatRows)
    chat.addMessage('w', { type: 'status', content: '> keep going' })
    await chat.flush('w')
    chat.setShown('w')
    await chat.loadMessages('w')
    expect(contents(chat.messagesOf('w'))).toEqual(['> keep going'])
    await pageBackToStart(chat, 'w')
    expect(contents(chat.messagesOf('w'))).toEqual(t.contents('w'))
  })

  it('a page that comes after its chat was cut back is dropped, not put in front twice', async () => {
    const t = table()
    await storedChat(t, 'w', 3 * PAGE_ROWS)
    const chat = log(t.chatRows)
    chat.setShown('w')
    await chat.loadMessages('w')
    await chat.loadOlder('w')
    const reading = chat.loadOlder('w')
    chat.setShown('other')
    expect(await reading).toBe(0)
    chat.setShown('w')
    await pageBackToStart(chat, 'w')
    expect(contents(chat.messagesOf('w'))).toEqual(t.contents('w'))
  })

  it('a hidden chat whose writes fall behind is cut back to the first message still being written', async () => {
    const t = table()
    // Inserts finish only when let through, as over a busy bridge (a chat's writes go one at a time).
    const held: (() => void)[] = []
    const insert = t.chatRows.insert
    const rows: ChatRows = {
      ...t.chatRows,
      insert: (...args) => new Promise<void>((go) => held.push(go)).then(() => insert(...args)),
    }
    const letThrough = async (count: number) => {
      for (let i = 0; i < count; i++) {
        await new Promise((r) => setTimeout(r, 0))
        const go = held.shift()
        if (!go) return
        go()
      }
      await new Promise((r) => setTimeout(r, 0))
    }
    const chat = log(rows)
    chat.startEmpty('hidden')
    chat.setShown('other')
    const add = (i: number) => chat.addMessage('hidden', { type: 'tool', content: `call ${i}`, toolName: 'Read' })
    for (let i = 0; i < 3 * KEEP_HIDDEN; i++) add(i)
    // Nothing is written yet, so nothing can be cut.
    expect(chat.messagesOf('hidden')).toHaveLength(3 * KEEP_HIDDEN)

    await letThrough(2 * KEEP_HIDDEN)
    add(3 * KEEP_HIDDEN)
    // Cut up to the message before the first one still being written: the first kept is written,
    // as its row marks where the older page ends.
    expect(contents(chat.messagesOf('hidden')).slice(0, 2)).toEqual([
      `call ${2 * KEEP_HIDDEN - 1}`,
      `call ${2 * KEEP_HIDDEN}`,
    ])

    await letThrough(Infinity)
    await chat.flush('hidden')
    chat.setShown('hidden')
    await pageBackToStart(chat, 'hidden')
    expect(contents(chat.messagesOf('hidden'))).toEqual(
      Array.from({ length: 3 * KEEP_HIDDEN + 1 }, (_, i) => `call ${i}`),
    )
  })
})

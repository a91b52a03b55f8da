// The shape every chat message table shares: one row per message, keyed by its owner (a
// workstream, a scratch session, a project), ordered by when each message was made. A reply
// that grows keeps one row, whose content is rewritten as it grows.
import { getDatabase, type Row } from '../database'
import { optionalText, parseJsonColumn } from '../rows'

export interface ChatMessage {
  type: string
  content: string
  toolName?: string
  filePath?: string
  diff?: string
  questions?: unknown[]
  /** The message's row, once written. */
  rowId?: number
  /** When the message was made (Unix milliseconds); its row keeps this time. */
  createdAt?: number
}

export function messageFromRow(row: Row): ChatMessage {
  const questions = parseJsonColumn<unknown>(row.questions, undefined)
  return {
    type: String(row.type),
    content: String(row.content ?? ''),
    toolName: optionalText(row.tool_name),
    filePath: optionalText(row.file_path),
    diff: optionalText(row.diff),
    questions: Array.isArray(questions) ? questions : undefined,
    rowId: typeof row.id === 'number' ? row.id : undefined,
    createdAt: typeof row.created_at === 'number' ? row.created_at : undefined,
  }
}

export interface ChatMessageTableShape {
  /** Fixed table and column names from the binding modules, never outside input. */
  table: string
  ownerColumn: string
  /** Whether the table has a `questions` column. */
  keepsQuestions: boolean
}

/** Where a page of older rows ends: the oldest row the page already holds. */
export interface RowCursor {
  createdAt: number
  rowId: number
}

/** The table of one kind of conversation. */
export interface ChatRows {
  /** Writes a new row and answers its id. */
  insert(ownerId: string, message: ChatMessage, createdAt: number): Promise<number>
  update(rowId: number, content: string): Promise<void>
  /** The owner's rows, oldest first. */
  list(ownerId: string): Promise<ChatMessage[]>
  /** The owner's newest `limit` rows, before `before` when given, oldest first. With it, chats page. */
  page?(ownerId: string, limit: number, before?: RowCursor): Promise<ChatMessage[]>
}

export interface ChatMessageTable {
  /** The owner's rows, oldest first. */
  list(ownerId: string): Promise<ChatMessage[]>
  /** The owner's newest `limit` rows, before `before` when given, oldest first. */
  page(ownerId: string, limit: number, before?: RowCursor): Promise<ChatMessage[]>
  /** Writes a new row and answers its id. */
  insert(ownerId: string, message: ChatMessage, createdAt: number): Promise<number>
  update(rowId: number, content: string): Promise<void>
  /** Drops every row of the owner. */
  removeAll(ownerId: string): Promise<void>
}

export function chatMessageTable({ table, ownerColumn, keepsQuestions }: ChatMessageTableShape): ChatMessageTable {
  const columns = [ownerColumn, 'type', 'content', 'tool_name', 'file_path', 'diff']
  if (keepsQuestions) columns.push('questions')
  columns.push('created_at')
  const placeholders = columns.map((_, i) => `$${i + 1}`).join(', ')
  const insertSql = `INSERT INTO ${table} (${columns.join(', ')}) VALUES (${placeholders})`

  return {
    async list(ownerId) {
      const db = await getDatabase()
      const rows = await db.select(`SELECT * FROM ${table} WHERE ${ownerColumn} = $1 ORDER BY created_at ASC, id ASC`, [
        ownerId,
      ])
      return rows.map(messageFromRow)
    },
    async page(ownerId, limit, before) {
      const db = await getDatabase()
      // Newest first with the limit, then turned around: the page keeps the chat's order.
      const rows = before
        ? await db.select(
            `SELECT * FROM ${table} WHERE ${ownerColumn} = $1 AND (created_at < $2 OR (created_at = $2 AND id < $3)) ORDER BY created_at DESC, id DESC LIMIT $4`,
            [ownerId, before.createdAt, before.rowId, limit],
          )
        : await db.select(
            `SELECT * FROM ${table} WHERE ${ownerColumn} = $1 ORDER BY created_at DESC, id DESC LIMIT $2`,
            [ownerId, limit],
          )
      return rows.reverse().map(messageFromRow)
    },
    async insert(ownerId, message, createdAt) {
      const db = await getDatabase()
      const values: unknown[] = [
        ownerId,
        message.type,
        message.content,
        message.toolName ?? null,
        message.filePath ?? null,
        message.diff ?? null,
      ]
      if (keepsQuestions) values.push(message.questions ? JSON.stringify(message.questions) : null)
      values.push(createdAt)
      const done = await db.execute(insertSql, values)
      return done.lastInsertId
    },
    async update(rowId, content) {
      const db = await getDatabase()
      await db.execute(`UPDATE ${table} SET content = $1 WHERE id = $2`, [content, rowId])
    },
    async removeAll(ownerId) {
      const db = await getDatabase()
      await db.execute(`DELETE FROM ${table} WHERE ${ownerColumn} = $1`, [ownerId])
    },
  }
}

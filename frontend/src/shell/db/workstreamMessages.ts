// The table `workstream_messages`: a workstream's chat, one row per message. A reply that grows
// keeps one row, whose content is rewritten as it grows.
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

export async function listMessages(workstreamId: string): Promise<ChatMessage[]> {
  const db = await getDatabase()
  const rows = await db.select(
    'SELECT * FROM workstream_messages WHERE workstream_id = $1 ORDER BY created_at ASC, id ASC',
    [workstreamId],
  )
  return rows.map(messageFromRow)
}

/** Writes a new row and answers its id. */
export async function insertMessage(workstreamId: string, message: ChatMessage, createdAt: number): Promise<number> {
  const db = await getDatabase()
  const done = await db.execute(
    `INSERT INTO workstream_messages (workstream_id, type, content, tool_name, file_path, diff, questions, created_at)
         VALUES ($1, $2, $3, $4, $5, $6, $7, $8)`,
    [
      workstreamId,
      message.type,
      message.content,
      message.toolName ?? null,
      message.filePath ?? null,
      message.diff ?? null,
      message.questions ? JSON.stringify(message.questions) : null,
      createdAt,
    ],
  )
  return done.lastInsertId
}

export async function updateMessageContent(rowId: number, content: string): Promise<void> {
  const db = await getDatabase()
  await db.execute('UPDATE workstream_messages SET content = $1 WHERE id = $2', [content, rowId])
}

// The table `scratch_messages`: a scratch session's chat, one row per message. A reply that grows
// keeps one row, whose content is rewritten as it grows.
import type { ChatRows } from '../../stores/chatLog'
import { getDatabase } from '../database'
import { messageFromRow, type ChatMessage } from './workstreamMessages'

export async function listScratchMessages(sessionId: string): Promise<ChatMessage[]> {
  const db = await getDatabase()
  const rows = await db.select('SELECT * FROM scratch_messages WHERE session_id = $1 ORDER BY created_at ASC, id ASC', [
    sessionId,
  ])
  return rows.map(messageFromRow)
}

/** Writes a new row and answers its id. */
export async function insertScratchMessage(sessionId: string, message: ChatMessage, createdAt: number): Promise<number> {
  const db = await getDatabase()
  const done = await db.execute(
    `INSERT INTO scratch_messages (session_id, type, content, tool_name, file_path, diff, questions, created_at)
         VALUES ($1, $2, $3, $4, $5, $6, $7, $8)`,
    [
      sessionId,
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

export async function updateScratchMessageContent(rowId: number, content: string): Promise<void> {
  const db = await getDatabase()
  await db.execute('UPDATE scratch_messages SET content = $1 WHERE id = $2', [content, rowId])
}

export const scratchMessageRows: ChatRows = {
  insert: insertScratchMessage,
  update: updateScratchMessageContent,
  list: listScratchMessages,
}

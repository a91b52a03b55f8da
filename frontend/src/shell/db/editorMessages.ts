// The table `editor_messages`: each project's editor chat, one row per message. A reply that grows
// keeps one row, whose content is rewritten as it grows. Questions are not stored.
import { getDatabase } from '../database'
import { messageFromRow, type ChatMessage } from './workstreamMessages'

export async function listEditorMessages(projectId: string): Promise<ChatMessage[]> {
  const db = await getDatabase()
  const rows = await db.select('SELECT * FROM editor_messages WHERE project_id = $1 ORDER BY created_at ASC, id ASC', [projectId])
  return rows.map(messageFromRow)
}

/** Writes a new row and answers its id. */
export async function insertEditorMessage(projectId: string, message: ChatMessage, createdAt: number): Promise<number> {
  const db = await getDatabase()
  const done = await db.execute(
    `INSERT INTO editor_messages (project_id, type, content, tool_name, file_path, diff, created_at)
         VALUES ($1, $2, $3, $4, $5, $6, $7)`,
    [projectId, message.type, message.content, message.toolName ?? null, message.filePath ?? null, message.diff ?? null, createdAt],
  )
  return done.lastInsertId
}

export async function updateEditorMessageContent(rowId: number, content: string): Promise<void> {
  const db = await getDatabase()
  await db.execute('UPDATE editor_messages SET content = $1 WHERE id = $2', [content, rowId])
}

export async function deleteEditorMessages(projectId: string): Promise<void> {
  const db = await getDatabase()
  await db.execute('DELETE FROM editor_messages WHERE project_id = $1', [projectId])
}

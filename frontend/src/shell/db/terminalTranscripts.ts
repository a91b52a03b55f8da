// The table `terminal_transcripts`: snapshots of a terminal workstream's screen text.
import { getDatabase } from '../database'

export async function insertTranscript(workstreamId: string, content: string, capturedAt: number): Promise<void> {
  const db = await getDatabase()
  await db.execute('INSERT INTO terminal_transcripts (workstream_id, content, captured_at) VALUES ($1, $2, $3)', [
    workstreamId,
    content,
    capturedAt,
  ])
}

export async function latestTranscript(workstreamId: string): Promise<string | undefined> {
  const db = await getDatabase()
  const [row] = await db.select<{ content: string }>(
    'SELECT content FROM terminal_transcripts WHERE workstream_id = $1 ORDER BY captured_at DESC LIMIT 1',
    [workstreamId],
  )
  return typeof row?.content === 'string' ? row.content : undefined
}

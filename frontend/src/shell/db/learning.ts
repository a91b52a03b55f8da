// The tables of learning mode: `glossary` (the concepts met, with their definitions) and
// `learning_entries` (the explanations given, which this run does not read back).
import { getDatabase, type Row } from '../database'
import { optionalText } from '../rows'

export interface GlossaryEntry {
  id: string
  term: string
  definition: string
  persona: string
  firstSeenWorkstream?: string
  createdAt: number
  hitCount: number
}

export interface LearningEntry {
  id: string
  workstreamId: string
  summary: string
  explanation: string
  concepts: string[]
  sourceMessages: string[]
  createdAt: number
}

const glossaryFromRow = (row: Row): GlossaryEntry => ({
  id: String(row.id),
  term: String(row.term ?? ''),
  definition: String(row.definition ?? ''),
  persona: String(row.persona ?? ''),
  firstSeenWorkstream: optionalText(row.first_seen_workstream),
  createdAt: Number(row.created_at ?? 0),
  hitCount: Number(row.hit_count ?? 0),
})

export async function listGlossary(): Promise<GlossaryEntry[]> {
  const db = await getDatabase()
  return (await db.select('SELECT * FROM glossary ORDER BY term')).map(glossaryFromRow)
}

export async function insertGlossaryEntry(entry: GlossaryEntry): Promise<void> {
  const db = await getDatabase()
  await db.execute(
    `INSERT INTO glossary (id, term, definition, persona, first_seen_workstream, created_at, hit_count)
     VALUES ($1, $2, $3, $4, $5, $6, $7)`,
    [
      entry.id,
      entry.term,
      entry.definition,
      entry.persona,
      entry.firstSeenWorkstream ?? null,
      entry.createdAt,
      entry.hitCount,
    ],
  )
}

export async function countGlossaryHit(id: string): Promise<void> {
  const db = await getDatabase()
  await db.execute('UPDATE glossary SET hit_count = hit_count + 1 WHERE id = $1', [id])
}

export async function defineGlossaryEntry(id: string, definition: string, persona: string): Promise<void> {
  const db = await getDatabase()
  await db.execute('UPDATE glossary SET definition = $1, persona = $2 WHERE id = $3', [definition, persona, id])
}

export async function insertLearningEntry(entry: LearningEntry): Promise<void> {
  const db = await getDatabase()
  await db.execute(
    `INSERT INTO learning_entries (id, workstream_id, summary, explanation, concepts, source_messages, created_at)
     VALUES ($1, $2, $3, $4, $5, $6, $7)`,
    [
      entry.id,
      entry.workstreamId,
      entry.summary,
      entry.explanation,
      JSON.stringify(entry.concepts),
      JSON.stringify(entry.sourceMessages),
      entry.createdAt,
    ],
  )
}

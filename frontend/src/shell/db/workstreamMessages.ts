// The table `workstream_messages`: a workstream's chat, one row per message.
import { chatMessageTable } from './chatMessageTable'

export { messageFromRow, type ChatMessage } from './chatMessageTable'

const table = chatMessageTable({ table: 'workstream_messages', ownerColumn: 'workstream_id', keepsQuestions: true })

export const listMessages = table.list
/** A page of the newest rows, or of those before a cursor. */
export const pageMessages = table.page
/** Writes a new row and answers its id. */
export const insertMessage = table.insert
export const updateMessageContent = table.update

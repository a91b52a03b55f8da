// The table `scratch_messages`: a scratch session's chat, one row per message.
import { chatMessageTable, type ChatRows } from './chatMessageTable'

const table = chatMessageTable({ table: 'scratch_messages', ownerColumn: 'session_id', keepsQuestions: true })

export const listScratchMessages = table.list
/** Writes a new row and answers its id. */
export const insertScratchMessage = table.insert
export const updateScratchMessageContent = table.update

export const scratchMessageRows: ChatRows = table

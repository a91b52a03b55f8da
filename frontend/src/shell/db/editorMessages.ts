// The table `editor_messages`: each project's editor chat, one row per message. Questions are
// not stored.
import { chatMessageTable } from './chatMessageTable'

const table = chatMessageTable({ table: 'editor_messages', ownerColumn: 'project_id', keepsQuestions: false })

export const listEditorMessages = table.list
/** Writes a new row and answers its id. */
export const insertEditorMessage = table.insert
export const updateEditorMessageContent = table.update
export const deleteEditorMessages = table.removeAll

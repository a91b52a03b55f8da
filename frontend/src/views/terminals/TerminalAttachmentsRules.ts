// What the attachment tray does with its files: which are images, how they are named to the agent,
// and whether a drop, a paste or the send button types paths, sends a message or follows up.
import { agentCli } from '../../lib/agentClis'
import { shellQuote } from '../../components/terminal/shellQuote'
import type { AttachmentPayload } from '../../shell/answers'
import { isImageFile, mimeTypeForPath, shortName } from '../integration/attachmentRules'

export interface Attachment {
  id: string
  path: string
  name: string
  isImage: boolean
  thumbnailUrl?: string
}

export { ATTACHMENT_LIMIT, clipboardExtension, tooLargeMessage } from '../integration/attachmentRules'

export const baseName = shortName
export const mimeTypeOf = (path: string) => mimeTypeForPath(shortName(path))
export const isImagePath = (path: string) => isImageFile(shortName(path))
export const acceptsImages = (cli: string) => agentCli(cli)?.terminalTakesImages === true

/** The paths as typed at the agent's prompt: "@path" for claude, the bare path otherwise, shell-quoted. */
export function references(cli: string, paths: string[]): string {
  const prefix = agentCli(cli)?.readsAtPaths ? '@' : ''
  return paths.map((p) => prefix + shellQuote(p)).join(' ')
}

export const payloadOf = (a: Attachment): AttachmentPayload => ({
  path: a.path,
  mimeType: mimeTypeOf(a.path),
  isImage: a.isImage,
})

export interface TrayContext {
  agentCli: string
  terminalMode: boolean
  ptySessionId?: string
}

const holdsImagesForSend = (ctx: TrayContext, tray: Attachment[]) =>
  acceptsImages(ctx.agentCli) && tray.some((a) => a.isImage)

/** After a drop or paste: keep the tray, or type every path (no line end) and empty it. */
export function afterAdd(ctx: TrayContext, tray: Attachment[]): { kind: 'keep' } | { kind: 'type'; text: string } {
  if (!ctx.terminalMode || !ctx.ptySessionId || tray.length === 0 || holdsImagesForSend(ctx, tray))
    return { kind: 'keep' }
  return {
    kind: 'type',
    text: `${references(
      ctx.agentCli,
      tray.map((a) => a.path),
    )} `,
  }
}

export type SendAction =
  | { kind: 'message'; prompt: string; attachments: AttachmentPayload[] }
  | { kind: 'type'; text: string }
  | { kind: 'followUp'; prompt: string; paths: string[] }
  | { kind: 'none' }

export const SEND_PROMPT = 'See attached files'

/** What the send button does with the tray (which is emptied in every case). */
export function sendAction(ctx: TrayContext, tray: Attachment[]): SendAction {
  if (ctx.ptySessionId && holdsImagesForSend(ctx, tray))
    return { kind: 'message', prompt: SEND_PROMPT, attachments: tray.map(payloadOf) }
  if (ctx.terminalMode) {
    // Enter is "\r" to the agents' screens; a line feed only breaks the line in their input box.
    return ctx.ptySessionId
      ? {
          kind: 'type',
          text: `${references(
            ctx.agentCli,
            tray.map((a) => a.path),
          )}\r`,
        }
      : { kind: 'none' }
  }
  return { kind: 'followUp', prompt: SEND_PROMPT, paths: tray.map((a) => a.path) }
}

// What every attachment widget agrees on: which files are media or images, their media types, how a
// path is named and shown, and the size past which a file is refused before it is read.
import { bytesToBase64 } from '../../components/terminal/shellQuote'
import { fileExtension, shortName } from '../../lib/promptText'

export { fileExtension, shortName }

/** Staged in the prompt bars as media (a thumbnail instead of letters). */
export const MEDIA_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'ico', 'mp4', 'webm', 'mov']
/** Sent to an agent that takes images as image content. */
export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'ico']

export const IMAGE_MIME_TYPES: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
  bmp: 'image/bmp',
  ico: 'image/x-icon',
}

export const isMediaFile = (path: string) => MEDIA_EXTENSIONS.includes(fileExtension(path))
export const isImageFile = (path: string) => IMAGE_EXTENSIONS.includes(fileExtension(path))

/** The type a thumbnail's bytes are wrapped in. */
export const thumbnailType = (path: string) => IMAGE_MIME_TYPES[fileExtension(path)] ?? 'image/png'

export const mimeTypeForPath = (path: string) => IMAGE_MIME_TYPES[fileExtension(path)] ?? 'application/octet-stream'

/** What a chip shows without a thumbnail: the first two letters of its name's extension. */
export const extensionBadge = (name: string) =>
  name.includes('.') ? fileExtension(name).slice(0, 2).toUpperCase() : ''

/** The back end refuses larger payloads; the front end refuses them before reading a byte. */
export const ATTACHMENT_LIMIT = 100 * 1024 * 1024

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  const units = ['KiB', 'MiB', 'GiB', 'TiB']
  let value = bytes / 1024
  let unit = 0
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024
    unit++
  }
  return `${Number.isInteger(value) ? value : value.toFixed(1)} ${units[unit]}`
}

export const tooLargeMessage = (name: string, size: number, limit = ATTACHMENT_LIMIT) =>
  `Attachment too large: ${name} is ${formatSize(size)} (limit ${formatSize(limit)})`

/**
 * A dropped file or clipboard image as standard Base64. The size is known before anything is read,
 * so a huge file is refused without loading it into memory.
 */
export async function readForUpload(file: Blob, name: string, limit = ATTACHMENT_LIMIT): Promise<string> {
  if (file.size > limit) throw tooLargeMessage(name, file.size, limit)
  return bytesToBase64(new Uint8Array(await file.arrayBuffer()))
}

/** The extension a pasted image is saved under: the type's subtype, "jpg" for jpeg. */
export function clipboardExtension(type: string): string {
  const subtype = type.split('/')[1]?.split(';')[0]?.trim().toLowerCase() ?? ''
  if (subtype === 'jpeg') return 'jpg'
  return subtype || 'png'
}

/** The first image a paste event carries, with its type; none for a paste of text. */
export function clipboardImage(data: DataTransfer | null | undefined): { blob: Blob; type: string } | null {
  for (const item of data?.items ?? []) {
    if (item.kind !== 'file' || !item.type.startsWith('image/')) continue
    const blob = item.getAsFile()
    if (blob) return { blob, type: item.type }
  }
  return null
}

/** Whether a paste event came with nothing at all: WebKitGTK's paste of a bare image does. */
export const carriesNothing = (data: DataTransfer | null | undefined) =>
  !!data && data.types.length === 0 && data.items.length === 0

/** The first image on the clipboard through the asynchronous clipboard; none when it holds none. */
export async function clipboardImageAsync(): Promise<{ blob: Blob; type: string } | null> {
  for (const item of await navigator.clipboard.read()) {
    const type = item.types.find((t) => t.startsWith('image/'))
    if (type) return { blob: await item.getType(type), type }
  }
  return null
}

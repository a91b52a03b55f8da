// Files staged in a prompt bar before they go to the agent: picked, dropped or pasted, each path
// once, media with a thumbnail. Dropped and pasted files are saved under the bar's staging id;
// the bar tells it when a send took the files, and the staging folder is cleaned once nothing
// needs it any more.
import { getCurrentScope, onScopeDispose, ref } from 'vue'
import { messageOf } from '../../lib/errors'
import { api } from '../../shell/api'
import { invokeCommand } from '../../shell/bridge'
import {
  ATTACHMENT_LIMIT,
  carriesNothing,
  clipboardExtension,
  clipboardImage,
  clipboardImageAsync,
  fileExtension,
  isMediaFile,
  MEDIA_EXTENSIONS,
  readForUpload,
  shortName,
  thumbnailType,
  tooLargeMessage,
} from './attachmentRules'
import { holdForRun, holdStaging, releaseStaging } from './stagingFolders'

export interface StagedFile {
  path: string
  name: string
  /** What the chip says: the dropped file's own name; the saved copy has a random one. */
  label?: string
  isMedia: boolean
  thumbnailUrl?: string
}

export interface StagingOptions {
  /** Where dropped and pasted files are saved: the workstream's id, else the bar's own id. */
  stagingId: () => string
  /** The folder the file picker opens in. */
  startFolder: () => string | null | undefined
}

let nextBar = 0

async function thumbnailOf(path: string, bytes?: Blob): Promise<string | undefined> {
  if (!isMediaFile(path)) return undefined
  try {
    const blob =
      bytes ?? new Blob([new Uint8Array((await invokeCommand<number[]>('plugin:fs|read_file', { path })) ?? [])])
    if (blob.size === 0) return undefined
    return URL.createObjectURL(new Blob([blob], { type: thumbnailType(path) }))
  } catch {
    return undefined // the chip shows the extension instead
  }
}

export function useAttachmentStaging(options: StagingOptions) {
  const attachedFiles = ref<StagedFile[]>([])
  const isDragOver = ref(false)
  const error = ref<string | null>(null)
  const busy = ref(false)
  const holder = `bar-${nextBar++}`
  // Staging ids this bar has saved files under and not yet handed to a run.
  const held = new Set<string>()

  const release = (file: StagedFile) => file.thumbnailUrl && URL.revokeObjectURL(file.thumbnailUrl)

  /**
   * Stages paths in order; a path already staged is skipped. `from` gives, per path, the bytes it
   * was saved from (a thumbnail without a read) and the name the user knows it by.
   */
  async function addFiles(paths: string[], from: ({ blob: Blob; label: string } | undefined)[] = []) {
    for (const [i, path] of paths.entries()) {
      if (attachedFiles.value.some((f) => f.path === path)) continue
      const entry: StagedFile = { path, name: shortName(path), isMedia: isMediaFile(path) }
      if (from[i]) entry.label = from[i].label
      attachedFiles.value.push(entry)
      const url = await thumbnailOf(path, from[i]?.blob)
      const staged = attachedFiles.value.find((f) => f.path === path)
      if (url && staged) staged.thumbnailUrl = url
      else if (url) URL.revokeObjectURL(url) // removed while its thumbnail was read
    }
  }

  function removeFile(index: number) {
    const [gone] = attachedFiles.value.splice(index, 1)
    if (gone) release(gone)
  }

  function clear() {
    for (const f of attachedFiles.value) release(f)
    attachedFiles.value = []
  }

  async function handleAttach() {
    try {
      const answer = await invokeCommand<string | string[] | null>('plugin:dialog|open', {
        options: {
          multiple: true,
          directory: false,
          defaultPath: options.startFolder() ?? undefined,
          title: 'Attach files',
        },
      })
      await addFiles(Array.isArray(answer) ? answer : answer ? [answer] : [])
    } catch (e) {
      error.value = messageOf(e)
    }
  }

  async function save(blobs: { blob: Blob; name: string; label: string; extension?: string }[]): Promise<void> {
    const id = options.stagingId()
    busy.value = true
    error.value = null
    try {
      // Every file is checked before any is read or saved, so a refused drop leaves nothing behind.
      for (const { blob, name } of blobs) if (blob.size > ATTACHMENT_LIMIT) throw tooLargeMessage(name, blob.size)
      held.add(id)
      await holdStaging(id, holder)
      const paths: string[] = []
      for (const { blob, name, extension } of blobs) {
        const data = await readForUpload(blob, name)
        const path =
          extension === undefined
            ? await api.saveDroppedFile(id, data, name)
            : await api.saveClipboardImage(id, data, extension)
        if (path) paths.push(path)
      }
      await addFiles(paths, blobs)
    } catch (e) {
      error.value = messageOf(e)
    } finally {
      busy.value = false
    }
  }

  function handleDragOver(event: DragEvent) {
    if (!event.dataTransfer?.types.includes('Files')) return
    event.preventDefault()
    event.dataTransfer.dropEffect = 'copy'
    isDragOver.value = true
  }

  /** Moving between elements inside the bar keeps the mark; leaving the bar removes it. */
  function handleDragLeave(event: DragEvent) {
    const container = event.currentTarget as Node | null
    const to = event.relatedTarget as Node | null
    if (container && to && container.contains(to)) return
    isDragOver.value = false
  }

  async function handleDrop(event: DragEvent) {
    isDragOver.value = false
    const files = [...(event.dataTransfer?.files ?? [])]
    if (files.length === 0) return
    event.preventDefault()
    await save(files.map((f) => ({ blob: f, name: f.name, label: f.name })))
  }

  /**
   * An image on the clipboard is staged; a paste of text reaches the field as usual. WebKitGTK
   * hands the page an empty paste for a bare image, which is then read from the clipboard itself.
   */
  async function handlePaste(event: ClipboardEvent): Promise<boolean> {
    let image = clipboardImage(event.clipboardData)
    if (image) event.preventDefault()
    else if (carriesNothing(event.clipboardData)) image = await clipboardImageAsync().catch(() => null)
    if (!image) return false
    const extension = clipboardExtension(image.type)
    await save([{ blob: image.blob, name: `clipboard.${extension}`, label: `Pasted image.${extension}`, extension }])
    return true
  }

  /** The paths to send, in staging order. */
  const paths = () => attachedFiles.value.map((f) => f.path)

  /**
   * A send is taking the staged files. Their folders are held for it from this moment, so that the
   * bar going away meanwhile (the empty bar gives way to the new workstream's) cannot remove them:
   * `done` empties the list and keeps the folders until the given end of the run settles;
   * `failed` lets go at once, the files staying in the bar for another try.
   */
  function handOff() {
    const ids = [...held]
    const runs = ids.map(holdForRun)
    return {
      done(runEnd: Promise<unknown>) {
        clear()
        error.value = null
        for (const id of ids) {
          held.delete(id)
          releaseStaging(id, holder)
        }
        for (const run of runs) run(runEnd)
      },
      failed() {
        for (const run of runs) run(Promise.resolve())
      },
    }
  }

  /** A send took the staged files: the list empties, the folders stay until `done` settles. */
  function sent(done: Promise<unknown>) {
    handOff().done(done)
  }

  function dispose() {
    clear()
    for (const id of held) releaseStaging(id, holder)
    held.clear()
  }
  if (getCurrentScope()) onScopeDispose(dispose)

  return {
    attachedFiles,
    isDragOver,
    error,
    busy,
    addFiles,
    removeFile,
    clear,
    handleAttach,
    handleDragOver,
    handleDragLeave,
    handleDrop,
    handlePaste,
    paths,
    handOff,
    sent,
    dispose,
    isMediaFile,
    shortName,
    fileExtension,
    MEDIA_EXTENSIONS,
  }
}

export type AttachmentStaging = ReturnType<typeof useAttachmentStaging>

// The text-entry logic of a prompt bar: the prompt text, the "/" command menu at the start of a
// line, the "@" mention menu, and what Enter does. Hosts render the state and bind `textareaRef`,
// `handleInput`, `handleKeydown`, `handleFocus` and `handleBlur` to their text box.
import { computed, nextTick, ref, shallowRef, watch, type Ref } from 'vue'
import { api } from '../shell/api'
import type { SlashCommand } from '../shell/answers'
import { lastPathComponent, pickFolder } from '../shell/folderPicker'
import { fenced, fileExtension, lineStart, mentionAt, shortName, slashQueryAt, splice } from '../lib/promptText'
import { useMentions, type AtProvider } from './useMentions'
import { useSlashCommands } from './useSlashCommands'

export const MEDIA_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'ico', 'mp4', 'webm', 'mov']
export const isMediaFile = (path: string) => MEDIA_EXTENSIONS.includes(fileExtension(path))

export interface StagedFile {
  path: string
  name: string
  isMedia: boolean
}

export interface PromptInputOptions {
  projectPath: Ref<string | null | undefined>
  agentCli: Ref<string>
  extraAtProviders?: AtProvider[]
  onNativeCommand: (name: string) => unknown
  onSubmit: () => unknown
  /** The host's own prompt text, when it keeps one; otherwise the composer makes it. */
  prompt?: Ref<string>
  /** Where chosen files and folders are staged, when the host has its own attachment list. */
  stageFiles?: (paths: string[]) => unknown
  /** Tallest the text box grows to, in pixels. */
  maxHeight?: number
}

export function usePromptInput(options: PromptInputOptions) {
  const prompt = options.prompt ?? ref('')
  const textareaRef = ref<HTMLTextAreaElement | null>(null)
  const isFocused = ref(false)
  const maxHeight = options.maxHeight ?? 200

  const slash = useSlashCommands(options.projectPath, options.agentCli)
  const mentions = useMentions(options.projectPath, options.extraAtProviders)

  const slashActive = ref(false)
  const slashQuery = ref('')
  const slashResults = shallowRef<SlashCommand[]>([])
  const slashSelectedIndex = ref(0)

  const mentionActive = ref(false)
  const mentionQuery = ref('')
  const mentionStartPos = ref(-1)
  const mentionResults = shallowRef<string[]>([])
  const mentionSelectedIndex = ref(0)

  // What the host shows: a menu is drawn only while it has rows, the slash menu taking precedence.
  const slashMenuOpen = computed(() => slashActive.value && slashResults.value.length > 0)
  const mentionMenuOpen = computed(() => !slashMenuOpen.value && mentionActive.value && mentionResults.value.length > 0)

  // Files staged by the mention menu when the host keeps no list of its own.
  const attachedFiles = ref<StagedFile[]>([])
  function addFiles(paths: string[]) {
    if (options.stageFiles) {
      void options.stageFiles(paths)
      return
    }
    for (const path of paths) {
      if (attachedFiles.value.some((f) => f.path === path)) continue
      attachedFiles.value.push({ path, name: shortName(path), isMedia: isMediaFile(path) })
    }
  }
  const removeFile = (index: number) => void attachedFiles.value.splice(index, 1)

  const caret = () => textareaRef.value?.selectionStart ?? prompt.value.length

  // The text the bar was last sized for: a key press sizes it once, not again when the watch below
  // sees the same text.
  let sizedFor: string | null = null
  let sized: HTMLTextAreaElement | null = null
  function autoResize() {
    const el = textareaRef.value
    if (!el || (el === sized && el.value === sizedFor)) return
    // Text added at the end can only grow the box: its scroll height says by how much, with one
    // layout. Anything else is measured from nothing, which lays the page out twice.
    const appended = el === sized && sizedFor !== null && el.value.startsWith(sizedFor)
    sized = el
    sizedFor = el.value
    if (!appended) el.style.height = 'auto'
    const wanted = `${Math.min(el.scrollHeight, maxHeight)}px`
    if (el.style.height !== wanted) el.style.height = wanted
  }
  // Text set by the composer or the host (an insertion, an emptied bar after a send) resizes too.
  watch(prompt, () => void nextTick(autoResize))

  async function placeCaret(from: number, to = from) {
    await nextTick()
    const el = textareaRef.value
    if (!el) return
    el.focus()
    el.setSelectionRange(from, to)
  }

  function closeSlash() {
    slashActive.value = false
    slashResults.value = []
  }
  function closeMention() {
    mentionActive.value = false
    mentionResults.value = []
    mentionStartPos.value = -1
  }

  function checkForSlashCommand() {
    const query = slashQueryAt(prompt.value, caret())
    if (query === null) return closeSlash()
    slashActive.value = true
    slashQuery.value = query
    slashResults.value = slash.filterCommands(query)
    slashSelectedIndex.value = 0
  }

  function checkForMention() {
    const found = mentionAt(prompt.value, caret())
    if (!found) return closeMention()
    mentionActive.value = true
    mentionQuery.value = found.query
    mentionStartPos.value = found.start
    mentionResults.value = mentions.filterMentions(found.query)
    mentionSelectedIndex.value = 0
  }

  function handleInput(event?: Event) {
    const el = (event?.target as HTMLTextAreaElement | undefined) ?? textareaRef.value
    if (el && el.value !== prompt.value) prompt.value = el.value
    autoResize()
    checkForSlashCommand()
    if (!slashActive.value) checkForMention()
    else closeMention()
  }

  /** Replaces [from, to) of the prompt and puts the caret after the new text. */
  async function replaceRange(from: number, to: number, insert: string) {
    const next = splice(prompt.value, from, to, insert)
    prompt.value = next.text
    await placeCaret(next.caret)
  }

  function clearSlashPrefix() {
    const at = caret()
    const text = prompt.value
    // A caret moved to another line while a command ran leaves that line alone.
    if (slashQueryAt(text, at) === null) return
    prompt.value = (text.slice(0, lineStart(text, at)) + text.slice(at)).trim()
  }

  async function selectSlashCommand(command: SlashCommand) {
    closeSlash()
    if (slash.isNativeCommand(command.name)) {
      try {
        await options.onNativeCommand(command.name)
      } finally {
        clearSlashPrefix()
      }
      return
    }
    const at = caret()
    if (slashQueryAt(prompt.value, at) === null) return
    const from = lineStart(prompt.value, at)
    prompt.value = splice(prompt.value, from, at, command.template).text
    if (command.hasArgs) {
      const index = prompt.value.indexOf('$ARGUMENTS')
      if (index >= 0) return placeCaret(index, index + '$ARGUMENTS'.length)
    }
    await placeCaret(from + command.template.length)
  }

  /** The typed mention as it stands now, or null once the user has changed it. */
  function typedMention(): { from: number; to: number } | null {
    const from = mentionStartPos.value
    const to = caret()
    return from >= 0 && mentionAt(prompt.value, to)?.start === from ? { from, to } : null
  }

  // Waits for `work`, then replaces the mention typed before it, provided it is still in place.
  async function replaceMentionAfter(work: () => Promise<string | null>) {
    const range = typedMention()
    closeMention()
    if (!range) return
    const typed = prompt.value.slice(range.from, range.to)
    const insert = await work()
    if (insert === null) return
    if (prompt.value.slice(range.from, range.to) !== typed) return
    await replaceRange(range.from, range.to, insert)
  }

  const handleAtFolder = () =>
    replaceMentionAfter(async () => {
      const folder = await pickFolder(
        'Select directory to add as context',
        options.projectPath.value ?? undefined,
      ).catch(() => null)
      if (!folder) return null
      addFiles([folder])
      return `@${lastPathComponent(folder)}/ `
    })

  const handleAtWeb = () => replaceMentionAfter(async () => '@web ')

  const handleAtGit = () =>
    replaceMentionAfter(async () => {
      const path = options.projectPath.value
      if (!path) return null
      try {
        return `\n${fenced((await api.gitStatusShort(path)) ?? '', 'git status')}\n`
      } catch (e) {
        console.error('[usePromptInput] @git failed:', e)
        return null
      }
    })

  function absolutePath(listed: string) {
    if (listed.startsWith('/')) return listed
    const root = (options.projectPath.value ?? '').replace(/\/+$/, '')
    return `${root}/${listed}`
  }

  async function selectMention(item: string) {
    if (item === '@folder') return handleAtFolder()
    if (item === '@web') return handleAtWeb()
    if (item === '@git') return handleAtGit()
    const provider = mentions.providerNamed(item)
    if (provider) {
      closeMention()
      return provider.handler?.()
    }
    const range = typedMention()
    closeMention()
    if (!range) return
    addFiles([absolutePath(item)])
    await replaceRange(range.from, range.to, `@${shortName(item)} `)
  }

  function insertAtCursor(text: string) {
    const el = textareaRef.value
    const from = el?.selectionStart ?? prompt.value.length
    const to = el?.selectionEnd ?? from
    void replaceRange(from, to, text)
  }

  const cycle = (index: number, step: number, length: number) => (index + step + length) % length

  // The caret may have been moved by a click or the arrow keys since the last edit: a menu that no
  // longer matches the text at the caret is closed rather than spliced into the wrong place.
  function dropStaleMenus() {
    if (slashActive.value && slashQueryAt(prompt.value, caret()) === null) closeSlash()
    if (mentionActive.value && mentionAt(prompt.value, caret())?.start !== mentionStartPos.value) closeMention()
  }

  function handleKeydown(event: KeyboardEvent) {
    if (event.isComposing) return
    dropStaleMenus()
    const menu = slashMenuOpen.value ? 'slash' : mentionMenuOpen.value ? 'mention' : null
    if (menu) {
      const length = menu === 'slash' ? slashResults.value.length : mentionResults.value.length
      const selected = menu === 'slash' ? slashSelectedIndex : mentionSelectedIndex
      switch (event.key) {
        case 'ArrowDown':
        case 'ArrowUp':
          selected.value = cycle(selected.value, event.key === 'ArrowDown' ? 1 : -1, length)
          break
        case 'Enter':
        case 'Tab':
          if (menu === 'slash') void selectSlashCommand(slashResults.value[selected.value]!)
          else void selectMention(mentionResults.value[selected.value]!)
          break
        case 'Escape':
          if (menu === 'slash') closeSlash()
          else closeMention()
          break
        default:
          return
      }
      event.preventDefault()
      event.stopPropagation()
      return
    }
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault()
      void options.onSubmit()
    }
  }

  function handleFocus() {
    isFocused.value = true
  }
  // A menu left open under a field that lost focus would float over the page.
  function handleBlur() {
    isFocused.value = false
    closeSlash()
    closeMention()
  }

  return {
    prompt,
    textareaRef,
    isFocused,
    maxHeight,
    // slash menu
    slashActive,
    slashQuery,
    slashResults,
    slashSelectedIndex,
    slashMenuOpen,
    allCommands: slash.allCommands,
    checkForSlashCommand,
    selectSlashCommand,
    clearSlashPrefix,
    // mention menu
    mentionActive,
    mentionQuery,
    mentionStartPos,
    mentionResults,
    mentionSelectedIndex,
    mentionMenuOpen,
    projectFiles: mentions.projectFiles,
    allAtProviders: mentions.allAtProviders,
    checkForMention,
    selectMention,
    handleAtFolder,
    handleAtWeb,
    handleAtGit,
    // staged files and text
    attachedFiles,
    addFiles,
    removeFile,
    insertAtCursor,
    handleInput,
    handleKeydown,
    handleFocus,
    handleBlur,
    autoResize,
    isMediaFile,
    shortName,
    fileExtension,
    MEDIA_EXTENSIONS,
  }
}

export type PromptInput = ReturnType<typeof usePromptInput>

// The key the editor panel provides its context under, for the chat beside it; a module of its own
// so the chat takes the key without the panel's code.
import type { InjectionKey } from 'vue'
import type { EditorContext } from './useEditorPanel'

export const editorContextKey: InjectionKey<EditorContext> = Symbol('editorContext')

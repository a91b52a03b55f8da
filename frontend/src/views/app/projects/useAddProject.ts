// The add-project dialog's state: the chosen folder, the proposed name, validation and the add.
import { ref } from 'vue'
import { useCancellableCall } from '../../../composables/useCancellableCall'
import { lastPathComponent, pickFolder } from '../../../shell/folderPicker'
import { useProjectsStore } from '../../../stores/projects'
import { messageOf } from '../../../lib/errors'

/** `added` gets the new project's id once it is stored; the dialog then opens it. */
export function useAddProject(added: (id: string) => void) {
  const projects = useProjectsStore()
  const folder = ref<string | null>(null)
  const name = ref('')
  const error = ref<string | null>(null)
  const adding = ref(false)
  // Setting up a folder as a repository commits it, which runs the user's git hooks: Cancel is offered.
  const call = useCancellableCall()

  async function chooseFolder() {
    try {
      const chosen = await pickFolder('Select Project Folder')
      if (!chosen) return
      folder.value = chosen
      // A complaint about the missing folder is answered now.
      error.value = null
      // A name typed before choosing stays.
      if (name.value.trim() === '') name.value = lastPathComponent(chosen)
    } catch (e) {
      error.value = messageOf(e)
    }
  }

  async function submit() {
    if (adding.value) return
    if (!folder.value) {
      error.value = 'Select a folder first'
      return
    }
    const trimmed = name.value.trim()
    if (trimmed === '') {
      error.value = 'Project name is required'
      return
    }
    error.value = null
    adding.value = true
    try {
      const path = folder.value
      added(await call.run((_key, guard) => projects.addProject(path, trimmed, guard)))
    } catch (e) {
      error.value = messageOf(e)
    } finally {
      adding.value = false
    }
  }

  return { folder, name, error, adding, call, chooseFolder, submit }
}

// The layout the user last chose, shared by every diff on the page and kept across visits.
import { useLocalStorage } from '@vueuse/core'
import type { DiffLayout } from './diffRender'

export const diffLayout = useLocalStorage<DiffLayout>('velquist.diffLayout', 'unified')

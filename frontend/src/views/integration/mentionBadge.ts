// The two letters in front of a mention row: the entry's name after its "@", or the file's
// extension (the file's own name when it has none, so "src/Makefile" reads "ma", not "sr").
import { fileExtension, shortName } from '../../lib/promptText'

export function mentionBadge(item: string, isProvider: boolean): string {
  if (isProvider) return item.slice(1, 3).toLowerCase()
  return fileExtension(shortName(item)).slice(0, 2)
}

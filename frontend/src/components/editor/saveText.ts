// What a save writes: the document as the editor settings want it on disk.
import type { EditorSettings } from '../../shell/answers'

export function textForSave(
  text: string,
  settings: Pick<EditorSettings, 'trimTrailingWhitespace' | 'insertFinalNewline'>,
): string {
  let out = text
  // A carriage return counts as white space, so CRLF files lose their CRs on a trimming save.
  if (settings.trimTrailingWhitespace)
    out = out
      .split('\n')
      .map((line) => line.replace(/\s+$/u, ''))
      .join('\n')
  if (settings.insertFinalNewline && !out.endsWith('\n')) out += '\n'
  return out
}

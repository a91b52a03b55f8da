import { describe, expect, it } from 'vitest'
import { errorsMention, nativeCommandOf, promptWithFile, questionOf, selectionMention } from './editorChatRules'

describe('the editor chat mentions', () => {
  it('"@selection" fences the selected text under its file and lines, and is empty without a selection', () => {
    expect(selectionMention({ text: 'let a = 1\nlet b = 2', filePath: 'src/a.ts', startLine: 3, endLine: 4 })).toBe(
      '\n[src/a.ts:3-4]\n```\nlet a = 1\nlet b = 2\n```\n',
    )
    expect(selectionMention(null)).toBe('')
  })

  it('"@errors" says there are none, or fences one line per diagnostic', () => {
    expect(errorsMention([])).toBe('\n(No lint errors in current file)\n')
    expect(
      errorsMention([
        { file: 'a.ts', line: 2, severity: 'error', message: 'x is not defined' },
        { file: 'a.ts', line: 9, severity: 'warning', message: 'unused' },
      ]),
    ).toBe('\n```\n[a.ts:2] error: x is not defined\n[a.ts:9] warning: unused\n```\n')
  })
})

describe('the prompt sent', () => {
  it.each([
    ['a relative path as it is', 'src/a.ts', 'fix it', '[Currently viewing: src/a.ts]\n\nfix it'],
    [
      'a full path inside the project made relative',
      '/r/shop/src/a.ts',
      'fix it',
      '[Currently viewing: src/a.ts]\n\nfix it',
    ],
    ['no file, no header', null, 'fix it', 'fix it'],
  ])('%s', (_, file, prompt, sent) => {
    expect(promptWithFile(prompt, file, '/r/shop')).toBe(sent)
  })

  it('knows the three native commands and nothing else', () => {
    expect(['/checkpoint', ' /status ', '/diff', '/review', 'status'].map(nativeCommandOf)).toEqual([
      'checkpoint',
      'status',
      'diff',
      null,
      null,
    ])
  })
})

describe('question messages', () => {
  it('reads parsed questions, the stored tool JSON of a reloaded one, or the lines after the first', () => {
    const json = JSON.stringify({ questions: [{ question: 'Which?', options: [{ label: 'A' }, { label: 'B' }] }] })
    expect(questionOf({ content: json, questions: [{ question: 'Which?', options: [{ label: 'A' }] }] })).toEqual({
      text: 'Which?',
      options: ['A'],
    })
    expect(questionOf({ content: json })).toEqual({ text: 'Which?', options: ['A', 'B'] })
    expect(questionOf({ content: 'Pick one\n\nred\n  \nblue' })).toEqual({ text: 'Pick one', options: ['red', 'blue'] })
  })
})

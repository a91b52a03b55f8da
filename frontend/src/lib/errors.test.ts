import { describe, expect, it } from 'vitest'
import { FailureError, messageOf } from './errors'

describe('messageOf', () => {
  const cyclic: Record<string, unknown> = {}
  cyclic.self = cyclic
  it.each([
    ['a back-end message', 'git add failed: nope', 'git add failed: nope'],
    ['an Error', new Error('No active project'), 'No active project'],
    [
      'a FailureError, its text as given',
      new FailureError('Merge conflict in cart.ts', { cause: 'exit 1' }),
      'Merge conflict in cart.ts',
    ],
    ['an empty message', '', ''],
    ['a record with a message', { message: 'Merge conflict' }, 'Merge conflict'],
    ['another record', { code: 3 }, '{"code":3}'],
    ['a number', 42, '42'],
    ['nothing', undefined, 'Unknown error'],
    ['null', null, 'Unknown error'],
    ['a cyclic record', cyclic, '[object Object]'],
  ])('%s', (_, error, text) => {
    expect(messageOf(error)).toBe(text)
  })
})
